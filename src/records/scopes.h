// records scopes: one composed SELECT over a record kind's view.
//
// A scope collects conditions, grouping, ordering, a limit, a replacement
// table expression, a restricted field list and a free SQL tail, and turns
// them into statement text and arguments; Select, First and SelectRows run
// it through the scope's handle (a quarn::DB or quarn::TX). BasicScope is
// the design once; UnitScope, PersonScope, FormularScope and
// TimesheetRowScope (the *_quarn.h headers) instantiate it and add their
// named filters. ScopeForms gives a record the same operations through a
// new scope of its kind.
//
// Conditions. A condition is a list of values whose first element (its head)
// is a text with "?" placeholders, a record or filter record of the scope's
// kind, or a pointer to one of those; the other elements are the arguments.
// A text head is written with one dialect placeholder per argument value (a
// list argument of numbers or texts stands for its elements, an absent one
// for none) and the counter runs across the whole statement; a wrong number
// of "?" is fatal. A record head becomes one equality per non-zero field
// (the mapper's filter builder); further elements take no part. Any other
// head is an error returned by the execution operations.
//
// Texts that the scope writes into the statement unchanged (condition and
// grouping texts, the table expression, the appended SQL, SelectRows' select
// list) are SQL written by the caller and must never carry outside input;
// values go in as arguments, ordering fields are quoted, and an ordering
// direction must be ASC, DESC (in any letter case, white space around it
// ignored) or empty.
//
// Builders return a changed copy and leave the receiver as it was, except
// Limit and DB, which change the scope itself. A scope is a plain value used
// by one thread at a time; the handle it holds may be shared. The per-kind
// default handles are process-wide and set once at start-up, before scopes
// are made on several threads (no locking).
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/fatal.h"
#include "core/text.h"
#include "quarn/db.h"
#include "quarn/hooks.h"
#include "quarn/querier.h"
#include "quarn/read_rows.h"
#include "quarn/tx.h"
#include "quarn/values.h"
#include "records/binding.h"
#include "sql/sql.h"

namespace records {

// The C++ name of a type, as error messages show it.
std::string TypeNameOf(const std::type_info& type);

// Fatal "interface conversion: interface {} is <have>, not <want>".
[[noreturn]] void FatalTypeError(std::string_view have, std::string_view want);

namespace detail {
template <class T>
constexpr bool kBindableScalar =
    std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view> ||
    std::is_same_v<T, core::Value> || std::is_same_v<T, core::Bytes> || std::is_same_v<T, core::Timestamp> ||
    std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t> || quarn::DriverValuer<T> ||
    (quarn::Stringer<T> && !std::is_base_of_v<quarn::Struct, T>);
template <class T>
constexpr bool kBindable = kBindableScalar<T>;
template <class T>
constexpr bool kBindable<std::optional<T>> = kBindable<T>;
template <class T>
constexpr bool kBindable<std::vector<T>> = kBindable<T>;
}  // namespace detail

// One element of a condition: a value of any type, with its type's name and,
// for values that can be statement arguments, their database values. Text
// (std::string, std::string_view, const char*) is kept as std::string.
class CondValue {
 public:
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, CondValue>)
  CondValue(const T& value) {  // NOLINT: implicit by design, like a value of any type
    if constexpr (std::is_convertible_v<const T&, std::string_view> && !quarn::DriverValuer<T>) {
      std::string text{std::string_view(value)};
      value_ = text;
      typeName_ = "string";
      arg_ = quarn::Arg(text);
      bindable_ = true;
    } else {
      value_ = value;
      typeName_ = TypeNameOf(typeid(T));
      if constexpr (detail::kBindable<T>) {
        arg_ = quarn::Arg(value);
        bindable_ = true;
      }
    }
  }

  // The text, when the value is one; else null.
  const std::string* Text() const { return std::any_cast<std::string>(&value_); }
  // The value as a T, when it is exactly one; else null.
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }
  const std::string& TypeName() const { return typeName_; }
  // Whether the value can be a statement argument, and what it stands for.
  bool Bindable() const { return bindable_; }
  const quarn::Arg& Arg() const { return arg_; }
  // The value as the pattern error shows it: a list as "[a b]", an absent
  // value as "<nil>", a value that cannot be bound as "<its type>".
  std::string Display() const;

 private:
  std::any value_;
  std::string typeName_;
  quarn::Arg arg_;
  bool bindable_ = false;
};

// A head followed by its arguments.
using Condition = std::vector<CondValue>;

// The parts of a scope that SetScope takes from another scope, of any kind.
class ScopeParts {
 public:
  virtual ~ScopeParts() = default;
  virtual std::vector<Condition> GetWhere() const = 0;
  virtual std::vector<std::string> GetOrder() const = 0;
  virtual std::vector<std::string> GetGroup() const = 0;
  virtual std::int64_t GetLimit() const = 0;
  // The handle as a database; fatal when it is a transaction.
  virtual std::shared_ptr<quarn::DB> GetDB() const = 0;
};

// The hook shapes a scope calls besides quarn's HookFunc, HookFuncAny,
// HookFuncErr and HookFuncAnyErr (which get nothing, or the handle as a
// std::any holding quarn::QuarnDBTX*): the handle itself, or the scope.
using ScopeHookDBTX = quarn::HookWith<quarn::QuarnDBTX>;
using ScopeHookDBTXErr = quarn::HookWithErr<quarn::QuarnDBTX>;
template <class S>
using ScopeHookScope = quarn::HookWith<S>;
template <class S>
using ScopeHookScopeErr = quarn::HookWithErr<S>;

// "The pattern doesn't fit ..." for a text head and its arguments; fatal.
[[noreturn]] void FatalPatternError(const Condition& condition);

// Self: the scope type (UnitScope); R: the record (Unit); F: the filter
// record (UnitFilter); List: what Select returns (Units). Self provides
// TheView(), DefaultDB() (a reference to the kind's default handle) and
// kFilterName ("UnitFilter").
template <class Self, class R, class F, class List>
class BasicScope : public ScopeParts {
 public:
  // `item` is the record the scope was made from (only its kind matters);
  // `db` may be null.
  BasicScope(std::shared_ptr<const R> item, std::shared_ptr<quarn::QuarnDBTX> db)
      : item_(std::move(item)), db_(std::move(db)) {}

  const quarn::View& View() const { return Self::TheView(); }
  // The record the scope was made from; Scope() holds a copy of it,
  // PtrScope() the record itself.
  const R* Item() const { return item_.get(); }

  // ---- Builders and read-back ---------------------------------------------

  // Adds the condition requiredArg followed by in_args.
  template <class H, class... A>
  Self Where(const H& requiredArg, const A&... in_args) const {
    return WhereCondition(Condition{CondValue(requiredArg), CondValue(in_args)...});
  }
  // Adds a condition given as a list; an empty list adds nothing to the SQL.
  Self WhereCondition(Condition condition) const {
    Self copy = self();
    copy.where_.push_back(std::move(condition));
    return copy;
  }
  Self SetWhere(std::vector<Condition> where) const {
    Self copy = self();
    copy.where_ = std::move(where);
    return copy;
  }
  std::vector<Condition> GetWhere() const override { return where_; }

  // Replaces the ordering (alternating field name and direction). No value
  // keeps it; one text "Name:ASC,Id:DESC" is split at "," and ":"; several
  // texts are taken as they are ("Name", "" orders by Name alone). A value
  // that is not a text is fatal.
  template <class... A>
  Self Order(const A&... argsI) const {
    Self copy = self();
    if constexpr (sizeof...(A) == 1) {
      copy.order_ = SplitOrder(TextOf(CondValue(argsI)...));
    } else if constexpr (sizeof...(A) > 1) {
      copy.order_ = {TextOf(CondValue(argsI))...};
    }
    return copy;
  }
  Self SetOrder(std::vector<std::string> order) const {
    Self copy = self();
    copy.order_ = std::move(order);
    return copy;
  }
  std::vector<std::string> GetOrder() const override { return order_; }

  // Appends each text to the grouping; a value that is not a text is fatal.
  template <class... A>
  Self Group(const A&... argsI) const {
    Self copy = self();
    (copy.groupBy_.push_back(TextOf(CondValue(argsI))), ...);
    return copy;
  }
  Self SetGroup(std::vector<std::string> groupBy) const {
    Self copy = self();
    copy.groupBy_ = std::move(groupBy);
    return copy;
  }
  std::vector<std::string> GetGroup() const override { return groupBy_; }

  // Sets the row limit of this scope (0 or less: none) and returns it.
  Self& Limit(std::int64_t limit) {
    limit_ = limit;
    return static_cast<Self&>(*this);
  }
  std::int64_t GetLimit() const override { return limit_; }

  // Replaces the table in FROM of Select and First, unchanged; the empty
  // text clears it.
  Self SetTableQuery(std::string_view query) const {
    Self copy = self();
    copy.tableQuery_ = query.empty() ? std::nullopt : std::optional<std::string>(query);
    return copy;
  }
  // The table expression, or else the handle's qualified view name.
  std::string GetTableQuery() const { return tableQuery_ ? *tableQuery_ : handle().QualifiedView(View()); }

  // Reads only the named fields (all for none).
  Self SetQueryFieldsByNames(std::vector<std::string> fields) const {
    Self copy = self();
    copy.fieldsFilter_ = std::move(fields);
    return copy;
  }
  const std::vector<std::string>& GetQueryFields() const { return fieldsFilter_; }

  // Raw SQL appended after the whole tail.
  Self SetSQLAppend(std::string appendTail) const {
    Self copy = self();
    copy.appendTail_ = std::move(appendTail);
    return copy;
  }

  // Takes the conditions, ordering, grouping, limit and handle (as a
  // database) of another scope; the rest stays this scope's.
  Self SetScope(const ScopeParts& anotherScope) const {
    Self copy = self();
    copy.where_ = anotherScope.GetWhere();
    copy.order_ = anotherScope.GetOrder();
    copy.groupBy_ = anotherScope.GetGroup();
    copy.limit_ = anotherScope.GetLimit();
    copy.db_ = anotherScope.GetDB();
    return copy;
  }
  // SetScope, with the result as the generic scope parts; the caller owns it.
  std::unique_ptr<ScopeParts> ISetScope(const ScopeParts& anotherScope) const {
    return std::make_unique<Self>(SetScope(anotherScope));
  }

  // ---- Handle -------------------------------------------------------------

  // Makes `db` this scope's handle when it is not null; returns this scope.
  Self& DB(std::shared_ptr<quarn::QuarnDBTX> db) {
    if (db) {
      db_ = std::move(db);
      if constexpr (quarn::AfterDBer<Self>) static_cast<Self&>(*this).AfterDB();
    }
    return static_cast<Self&>(*this);
  }
  // The handle as a database (null when there is none); a transaction is a
  // fatal type error.
  std::shared_ptr<quarn::DB> GetDB() const override {
    if (!db_) return nullptr;
    auto db = std::dynamic_pointer_cast<quarn::DB>(db_);
    if (!db) FatalTypeError("*quarn.TX", "*quarn.DB");
    return db;
  }
  // Begins a transaction on the handle taken as a database (see GetDB;
  // fatal "s.db == nil" without a handle): the TX, or null and the error.
  std::pair<std::shared_ptr<quarn::TX>, core::Error> StartTransaction() const {
    checkDb();
    return GetDB()->Begin();
  }
  // Fatal "s.db == nil" when the scope has no handle.
  void checkDb() const {
    if (!db_) throw core::Fatal("s.db == nil");
  }

  // ---- Execution ------------------------------------------------------------
  // Each works on a copy; the scope it is called on stays as it was.

  // Every row of the statement, read into new records in the order the
  // database returns them, each passed through its "AfterFind" hook; args,
  // when given, add one condition. On a failed read or hook, the records
  // read before it and the error; no row is an empty list.
  template <class... A>
  std::pair<List, core::Error> Select(const A&... args) const {
    Self copy = self();
    copy.checkDb();
    if constexpr (sizeof...(A) > 0) copy = copy.Where(args...);
    return copy.selectAll();
  }
  template <class... A>
  std::pair<std::any, core::Error> SelectI(const A&... args) const {
    auto [records, err] = Select(args...);
    return {std::any(std::move(records)), err};
  }
  // The first row (with a limit of 1, whatever the scope's), its hook run by
  // the mapper; no row gives a zero record and quarn::ErrNoRows.
  template <class... A>
  std::pair<R, core::Error> First(const A&... args) const {
    Self copy = self();
    copy.checkDb();
    if constexpr (sizeof...(A) > 0) copy = copy.Where(args...);
    copy.limit_ = 1;
    return copy.selectFirst();
  }
  template <class... A>
  std::pair<std::any, core::Error> FirstI(const A&... args) const {
    auto [record, err] = First(args...);
    return {std::any(std::move(record)), err};
  }
  // "SELECT <query> FROM `<view name>` <tail>" with queryArgs followed by
  // the tail's arguments; no table expression, no field list, no hooks. The
  // caller reads and closes the rows.
  std::pair<sql::Rows, core::Error> SelectRows(std::string_view query, const sql::Args& queryArgs = {}) const {
    quarn::WhereTail tail = getTail();
    if (tail.err) return {sql::Rows(), tail.err};
    std::string statement = "SELECT " + std::string(query) + " FROM `" + View().Name() + "` " + tail.tail;
    sql::Args args = queryArgs;
    args.insert(args.end(), tail.args.begin(), tail.args.end());
    return handle().Query(statement, args);
  }

  // Calls the record's hook `methodName` by its shape: none, the handle, the
  // scope or the handle as a std::any, each with or without an error result
  // (which is returned). No such hook is success; another shape is fatal
  // "Unknown type of method: \"<name>\"".
  core::Error callStructMethod(R& str, std::string_view methodName) const {
    struct Context {
      const BasicScope& scope;
      quarn::QuarnDBTX& first() const { return scope.handle(); }
      Self& second() const { return scope.mutableSelf(); }
      std::any asAny() const { return std::any(scope.db_.get()); }
    };
    return quarn::DispatchHook(str.Method(methodName), methodName, Context{*this});
  }

  // ---- Statement tail ------------------------------------------------------

  // " WHERE ... ", " GROUP BY ... ", " ORDER BY ... ", " LIMIT n " (empty
  // clauses left out), then " " and the appended SQL; the WHERE arguments.
  quarn::WhereTail getTail() const {
    quarn::WhereTail where = getWhereTail();
    if (where.err) return {std::string(), sql::Args(), where.err};
    quarn::WhereTail order = getOrderTail();
    if (order.err) return {std::string(), sql::Args(), order.err};
    std::string tail;
    auto clause = [&](std::string_view keyword, const std::string& text) {
      if (!text.empty()) tail += " " + std::string(keyword) + " " + text + " ";
    };
    clause("WHERE", where.tail);
    clause("GROUP BY", getGroupTail().tail);
    clause("ORDER BY", order.tail);
    clause("LIMIT", getLimitTail().tail);
    if (!appendTail_.empty()) tail += " " + appendTail_;
    return {std::move(tail), std::move(where.args), core::Error()};
  }
  // The conditions, each in parentheses, joined with " AND ".
  quarn::WhereTail getWhereTail() const {
    std::string text;
    sql::Args args;
    int placeholderCounter = 0;
    for (const Condition& condition : where_) {
      quarn::WhereTail part = parseWhereTailComponent(condition, placeholderCounter);
      if (part.err) return {std::string(), sql::Args(), part.err};
      if (!part.tail.empty()) text += (text.empty() ? "" : ") AND (") + part.tail;
      args.insert(args.end(), std::make_move_iterator(part.args.begin()), std::make_move_iterator(part.args.end()));
    }
    if (!text.empty()) text = "(" + text + ")";
    return {std::move(text), std::move(args), core::Error()};
  }
  quarn::WhereTail getGroupTail() const {
    std::string text;
    for (const std::string& group : groupBy_) text += (text.empty() ? "" : ", ") + group;
    return {std::move(text), {}, {}};
  }
  // Each (field, direction) pair as the quoted field, then a space and the
  // direction without the white space around it, or nothing for an empty
  // direction (the server's ascending order); a field without a direction
  // element is dropped. The direction goes into the statement unquoted, so
  // anything but ASC or DESC (in any letter case) is an error.
  quarn::WhereTail getOrderTail() const {
    std::string text;
    for (std::size_t i = 0; i + 1 < order_.size(); i += 2) {
      const std::string_view direction = core::Trim(order_[i + 1]);
      if (!direction.empty() && !IsDirection(direction)) {
        return {std::string(), {},
                core::Errorf("Invalid order direction \"{}\" for \"{}\"", order_[i + 1], order_[i])};
      }
      text += (text.empty() ? "" : ", ") + handle().EscapeTableName(order_[i]);
      if (!direction.empty()) (text += ' ') += direction;
    }
    return {std::move(text), {}, {}};
  }
  quarn::WhereTail getLimitTail() const { return {limit_ > 0 ? std::to_string(limit_) : std::string(), {}, {}}; }

  // One condition's text and arguments; placeholderCounter numbers the
  // placeholders of the whole statement (from 0) and is advanced by text
  // heads only.
  quarn::WhereTail parseWhereTailComponent(const Condition& in_args, int& placeholderCounter) const {
    if (in_args.empty()) return {};
    const CondValue& head = in_args.front();
    if (const std::string* text = head.Text()) return parseText(*text, in_args, placeholderCounter);
    if (const R* record = head.As<R>()) return getWhereTailForFilter(*record);
    if (const F* filter = head.As<F>()) return getWhereTailForFilter(*filter);
    if (auto* p = head.As<R*>()) return filterAt(*p, head);
    if (auto* p = head.As<const R*>()) return filterAt(*p, head);
    if (auto* p = head.As<F*>()) return filterAt(*p, head);
    if (auto* p = head.As<const F*>()) return filterAt(*p, head);
    return {std::string(), sql::Args(),
            core::Errorf("Invalid first element of \"in_args\" ({}). It should be a string or {}.", head.TypeName(),
                         Self::kFilterName)};
  }
  // The handle's condition for the non-zero fields of a record or filter of
  // this kind.
  template <class G>
  quarn::WhereTail getWhereTailForFilter(const G& filter) const {
    const FieldsOf<R>& fields = filter;
    return handle().GetWhereTailForFilter(FieldsFilter<FieldsOf<R>>(fields), {}, "", false);
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& mutableSelf() const { return const_cast<Self&>(self()); }

  // The handle; fatal "s.db == nil" without one.
  quarn::QuarnDBTX& handle() const {
    checkDb();
    return *db_;
  }

  static bool IsDirection(std::string_view text) {
    return core::EqualFoldAscii(text, "ASC") || core::EqualFoldAscii(text, "DESC");
  }
  static std::string TextOf(const CondValue& value) {
    if (const std::string* text = value.Text()) return *text;
    FatalTypeError(value.TypeName(), "string");
  }
  static std::vector<std::string> SplitOrder(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
      if (c == ',' || c == ':') {
        pieces.push_back(std::move(piece));
        piece.clear();
      } else {
        piece += c;
      }
    }
    pieces.push_back(std::move(piece));
    return pieces;
  }

  template <class G>
  quarn::WhereTail filterAt(const G* filter, const CondValue& head) const {
    if (filter == nullptr) {
      return {std::string(), sql::Args(),
              core::Errorf("Invalid first element of \"in_args\" ({}): a null pointer", head.TypeName())};
    }
    return getWhereTailForFilter(*filter);
  }

  quarn::WhereTail parseText(const std::string& text, const Condition& in_args, int& placeholderCounter) const {
    quarn::QuarnDBTX& db = handle();
    std::vector<std::string> tailWords = db.SplitConditionByPlaceholders(text);
    if (tailWords.size() != in_args.size()) FatalPatternError(in_args);
    const quarn::Dialect& dialect = db.GetDialect();
    std::string tail;
    sql::Args args;
    for (std::size_t i = 1; i < in_args.size(); ++i) {
      const CondValue& arg = in_args[i];
      if (!arg.Bindable()) {
        return {std::string(), sql::Args(),
                core::Errorf("Argument {} of the condition \"{}\" cannot be bound: {}", i, text, arg.TypeName())};
      }
      tail += tailWords[i - 1];
      bool first = true;
      for (const core::Value& value : db.ValueForSQL(arg.Arg())) {
        if (!first) tail += ",";
        first = false;
        tail += dialect.Placeholder(placeholderCounter++);
        args.push_back(value);
      }
    }
    tail += tailWords.back();
    return {std::move(tail), std::move(args), core::Error()};
  }

  std::pair<List, core::Error> selectAll() const {
    quarn::WhereTail tail = getTail();
    if (tail.err) return {List(), tail.err};
    auto [rows, err] = db_->FlexSelectRows(View(), tableQuery_, fieldsFilter_, tail.tail, tail.args);
    if (err) return {List(), err};
    List result;
    err = quarn::ReadAllRows(rows, result, [&](sql::Rows& current, R& record) {
      if (core::Error scanErr = current.Scan(record.FieldPointersByNames(fieldsFilter_))) return scanErr;
      return callStructMethod(record, "AfterFind");
    });
    return {std::move(result), err};
  }

  std::pair<R, core::Error> selectFirst() const {
    R result;
    quarn::WhereTail tail = getTail();
    if (tail.err) return {std::move(result), tail.err};
    core::Error err = db_->FlexSelectOneTo(result, tableQuery_, fieldsFilter_, tail.tail, tail.args);
    return {std::move(result), err};
  }

  std::shared_ptr<const R> item_;
  std::shared_ptr<quarn::QuarnDBTX> db_;
  std::vector<Condition> where_;
  std::vector<std::string> order_;
  std::vector<std::string> groupBy_;
  std::int64_t limit_ = 0;
  std::optional<std::string> tableQuery_;
  std::vector<std::string> fieldsFilter_;
  std::string appendTail_;
};

// The record-level forms of the scope operations: each makes Scope() and
// applies the scope operation of the same name. R derives from
// ScopeForms<R, S>; S is its scope type (complete where these are used).
template <class R, class S>
class ScopeForms {
 public:
  // A scope holding a copy of this record and the kind's default handle.
  S Scope() const { return S(std::make_shared<const R>(record()), S::DefaultDB()); }
  // A scope that refers to this record itself, which must outlive it.
  S PtrScope() { return S(std::shared_ptr<const R>(std::shared_ptr<const R>(), &record()), S::DefaultDB()); }

  // Sets the kind's default handle (the record itself is not used); never
  // fails. Scopes made before keep theirs.
  core::Error SetDefaultDB(std::shared_ptr<quarn::DB> db) const {
    S::DefaultDB() = std::move(db);
    return {};
  }
  // The kind's default handle, possibly null.
  std::shared_ptr<quarn::DB> GetDB() const { return S::DefaultDB(); }
  S DB(std::shared_ptr<quarn::QuarnDBTX> db) const {
    S scope = Scope();
    scope.DB(std::move(db));
    return scope;
  }
  std::pair<std::shared_ptr<quarn::TX>, core::Error> StartTransaction() const { return Scope().StartTransaction(); }

  template <class H, class... A>
  S Where(const H& requiredArg, const A&... in_args) const {
    return Scope().Where(requiredArg, in_args...);
  }
  template <class... A>
  S Order(const A&... argsI) const {
    return Scope().Order(argsI...);
  }
  template <class... A>
  S Group(const A&... argsI) const {
    return Scope().Group(argsI...);
  }
  S Limit(std::int64_t limit) const {
    S scope = Scope();
    scope.Limit(limit);
    return scope;
  }
  S SetTableQuery(std::string_view query) const { return Scope().SetTableQuery(query); }
  S SetQueryFieldsByNames(std::vector<std::string> fields) const {
    return Scope().SetQueryFieldsByNames(std::move(fields));
  }
  S SetSQLAppend(std::string appendTail) const { return Scope().SetSQLAppend(std::move(appendTail)); }

  template <class... A>
  auto Select(const A&... args) const {
    return Scope().Select(args...);
  }
  template <class... A>
  std::pair<std::any, core::Error> SelectI(const A&... args) const {
    return Scope().SelectI(args...);
  }
  template <class... A>
  std::pair<R, core::Error> First(const A&... args) const {
    return Scope().First(args...);
  }
  template <class... A>
  std::pair<std::any, core::Error> FirstI(const A&... args) const {
    return Scope().FirstI(args...);
  }
  std::pair<sql::Rows, core::Error> SelectRows(std::string_view query, const sql::Args& queryArgs = {}) const {
    return Scope().SelectRows(query, queryArgs);
  }

 private:
  const R& record() const { return static_cast<const R&>(*this); }
  R& record() { return static_cast<R&>(*this); }
};

}  // namespace records
