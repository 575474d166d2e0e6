/*
 * Checks the parser for the INI-like configuration: ParseConfig on text, ReadConfigFile on files,
 * and the lookups by section and key on their result. The syntax cases compare a dump of all
 * sections and options, which shows exactly which characters were trimmed or kept. Further tables
 * cover text that is refused, for a NUL byte or for a line over the length limit, and check that
 * the error names the line. The file tests work in a temporary directory and expect the same
 * result as for text, with the path added to the parser's errors.
 */
#include "projects_sync/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace projects_sync {
namespace config_test {
namespace {

using namespace std::string_literals;

// Every section and option, with brackets around each name, key and value so
// that kept or trimmed spaces, tabs and carriage returns show.
std::string Dump(const Config& config) {
  std::string out;
  // Sections come in the order of the text, with global first even when nothing precedes the first
  // header, so every dump starts with it.
  for (const ConfigSection& section : config.Sections()) {
    out += "[" + section.Name() + "]";
    for (const ConfigOption& option : section.Options()) out += " {" + option.key + "}={" + option.value + "}";
    out += "\n";
  }
  return out;
}

// Uses EXPECT because ASSERT returns without a value and so can't stand in a function that returns
// a string.
std::string DumpOf(std::string_view text) {
  auto [config, err] = ParseConfig(text);
  EXPECT_FALSE(err) << err.Message();
  return Dump(config);
}

struct SyntaxCase {
  const char* name;
  // A std::string rather than a C string, so that a case can hold NUL bytes; such literals need
  // the s suffix or they end at the first NUL.
  std::string text;
  std::string dump;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class ConfigSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ConfigSyntaxTest, ParsesToSections) { EXPECT_EQ(DumpOf(GetParam().text), GetParam().dump); }

// The line is searched for an equals sign first and for a colon only if there is none: "password:
// se=cret" splits into the key "password: se" and the value "cret". A header is recognised only by
// a bracket in the very first column, so one leading space makes the line an option. Only spaces
// around key and value are trimmed, and a line without a delimiter becomes a key untrimmed. A
// repeated key keeps its first place but takes the later value: a = 1, b = 2, a = 3 gives a 3,
// then b 2.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigSyntaxTest,
    testing::Values(
        SyntaxCase{"Empty", "", "[global]\n"},
        SyntaxCase{"LinesBeforeAnyHeaderAreGlobal", "a = 1\n[openstack]\nb = 2\n", "[global] {a}={1}\n[openstack] {b}={2}\n"},
        SyntaxCase{"LastLineWithoutLineFeed", "[s]\nk = v", "[global]\n[s] {k}={v}\n"},
        SyntaxCase{"CrlfReadsLikeLf", "[s]\r\nk = v\r\n\r\n", "[global]\n[s] {k}={v} {}={}\n"},
        SyntaxCase{"CarriageReturnInsideALineStays", "k = a\rb\n", "[global] {k}={a\rb}\n"},
        SyntaxCase{"CarriageReturnEndingTheLastLineIsDropped", "k = v\r", "[global] {k}={v}\n"},
        // Headers.
        SyntaxCase{"SpacesInsideBracketsIgnored", "[  openstack  ]\n", "[global]\n[openstack]\n"},
        SyntaxCase{"ExtraBracketsIgnored", "[[openstack]]\n", "[global]\n[openstack]\n"},
        SyntaxCase{"NoClosingBracketNeeded", "[openstack\n", "[global]\n[openstack]\n"},
        SyntaxCase{"TabInHeaderIsPartOfName", "[\topenstack]\n", "[global]\n[\topenstack]\n"},
        SyntaxCase{"SpacesWithinNameKept", "[open stack]\n", "[global]\n[open stack]\n"},
        SyntaxCase{"IndentedHeaderIsAnOption", " [openstack]\n", "[global] { [openstack]}={}\n"},
        SyntaxCase{"HeaderLineWithDelimiterIsStillAHeader", "[a=b]\n", "[global]\n[a=b]\n"},
        SyntaxCase{"RepeatedSectionIsASecondSection", "[s]\na = 1\n[s]\na = 2\n",
                   "[global]\n[s] {a}={1}\n[s] {a}={2}\n"},
        // Options.
        SyntaxCase{"SplitAtFirstEquals", "identity_endpoint = http://h:5000/v3\n",
                   "[global] {identity_endpoint}={http://h:5000/v3}\n"},
        SyntaxCase{"ColonWhenNoEquals", "identity_endpoint: http://h:5000/v3\n",
                   "[global] {identity_endpoint}={http://h:5000/v3}\n"},
        SyntaxCase{"EqualsWinsOverAnEarlierColon", "password: se=cret\n", "[global] {password: se}={cret}\n"},
        SyntaxCase{"LaterEqualsSignsStayInValue", "k = a=b=c\n", "[global] {k}={a=b=c}\n"},
        SyntaxCase{"OnlySpacesTrimmed", "\tkey\t =  \tvalue\t  \n", "[global] {\tkey\t}={\tvalue\t}\n"},
        SyntaxCase{"NoDelimiterKeepsWholeLineAsKey", "  lonely word  \n", "[global] {  lonely word  }={}\n"},
        SyntaxCase{"EmptyKeyAndEmptyValue", "= v\nk =\n", "[global] {}={v} {k}={}\n"},
        SyntaxCase{"ValuesAreLiteral", "k = \"q\" 'r' \\n # not a comment ; nor this\n",
                   "[global] {k}={\"q\" 'r' \\n # not a comment ; nor this}\n"},
        SyntaxCase{"RepeatedKeyTakesLaterValueInFirstPlace", "a = 1\nb = 2\na = 3\n", "[global] {a}={3} {b}={2}\n"},
        SyntaxCase{"KeysAreCaseSensitive", "Key = 1\nkey = 2\n", "[global] {Key}={1} {key}={2}\n"},
        // Comments and blank lines are stored as options and never clash with keys.
        SyntaxCase{"CommentsAndBlankLinesAreOptions", "# user = x\n; note\n\nuser = y\n",
                   "[global] {# user}={x} {; note}={} {}={} {user}={y}\n"},
        SyntaxCase{"CommentBeforeHeaderIsNotAHeader", "#[s]\n;[s]\n", "[global] {#[s]}={} {;[s]}={}\n"},
        // A byte order mark is skipped at the very start only, and only whole.
        SyntaxCase{"ByteOrderMarkBeforeHeaderSkipped", "\xEF\xBB\xBF[openstack]\nk = v\n",
                   "[global]\n[openstack] {k}={v}\n"},
        SyntaxCase{"ByteOrderMarkBeforeOptionSkipped", "\xEF\xBB\xBFk = v\n", "[global] {k}={v}\n"},
        SyntaxCase{"ByteOrderMarkAloneIsEmpty", "\xEF\xBB\xBF", "[global]\n"},
        SyntaxCase{"ByteOrderMarkOnLaterLinesStays", "k = \xEF\xBB\xBFv\n\xEF\xBB\xBF[s]\n",
                   "[global] {k}={\xEF\xBB\xBFv} {\xEF\xBB\xBF[s]}={}\n"},
        SyntaxCase{"PartOfAByteOrderMarkStays", "\xEF\xBB[s]\n", "[global] {\xEF\xBB[s]}={}\n"},
        SyntaxCase{"SecondByteOrderMarkStays", "\xEF\xBB\xBF\xEF\xBB\xBF[s]\n",
                   "[global] {\xEF\xBB\xBF[s]}={}\n"},
        // Comments are never read; a NUL byte there is harmless.
        SyntaxCase{"NulByteInCommentAccepted", "# a\0b\n[s]\n"s, "[global] {# a\0b}={}\n[s]\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

struct NulCase {
  const char* name;
  std::string text;
  // A NUL in a key or section name is written as \x00, so the message itself holds no NUL byte.
  std::string error;
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

class ConfigNulByteTest : public testing::TestWithParam<NulCase> {};

// A NUL byte would cut the value short where it is handed on as a C string,
// silently: the text is refused, naming the line and the key.
TEST_P(ConfigNulByteTest, RefusedNamingLineAndKey) {
  // The config is not looked at, since only the error counts once the text is refused.
  auto [config, err] = ParseConfig(GetParam().text);
  EXPECT_EQ(err.Message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigNulByteTest,
    testing::Values(
        NulCase{"InValue", "[openstack]\nidentity_endpoint = http://h/v3\0.evil/\n"s,
                "line 2: the value of identity_endpoint holds a NUL byte"},
        NulCase{"InValueOfLastLineWithoutLineFeed", "password: se\0cret"s,
                "line 1: the value of password holds a NUL byte"},
        NulCase{"InKey", "user\0name = admin\n"s, "line 1: the key user\\x00name holds a NUL byte"},
        NulCase{"InLineWithoutDelimiter", "[s]\n\0\n"s, "line 2: the key \\x00 holds a NUL byte"},
        NulCase{"InHeader", "[open\0stack]\n"s, "line 1: the section name [open\\x00stack] holds a NUL byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sections of the same name are not merged: extra stands only in the second one, so looking it up
// in the first gives an empty string.
TEST(ConfigLookupTest, FirstOfTwoSameNamedSectionsWins) {
  auto [config, err] = ParseConfig("[openstack]\nusername = first\n[other]\n[openstack]\nusername = second\nextra = x\n");
  ASSERT_FALSE(err);
  auto [section, lookup_err] = config.Section("openstack");
  ASSERT_FALSE(lookup_err);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->Key("username"), "first");
  EXPECT_EQ(section->Key("extra"), "");
}

TEST(ConfigLookupTest, MissingSectionFailsWithItsName) {
  // None of these lines makes a section named openstack: the first differs in case, the second is
  // indented and so is an option, and the third has text after its closing bracket.
  auto [config, err] = ParseConfig("[OpenStack]\n [openstack]\n[openstack ]x\n");
  ASSERT_FALSE(err);
  for (const char* name : {"openstack", "units.example.org", ""}) {
    // A failed lookup gives a null section along with the error, so callers must check before they
    // use the pointer. The empty name fails like any other.
    auto [section, lookup_err] = config.Section(name);
    EXPECT_EQ(section, nullptr) << name;
    EXPECT_EQ(lookup_err.Message(), std::string("Unable to find ") + name);
  }
}

// Key does not report a missing key; it returns an empty string. The tab is part of the key, so
// the value is found only when the tab is asked for as well.
TEST(ConfigLookupTest, AbsentKeyIsEmpty) {
  auto [config, err] = ParseConfig("[openstack]\n\tusername = tabbed\nUsername = upper\n");
  ASSERT_FALSE(err);
  auto [section, lookup_err] = config.Section("openstack");
  ASSERT_FALSE(lookup_err);
  EXPECT_EQ(section->Key("username"), "");
  EXPECT_EQ(section->Key("password"), "");
  EXPECT_EQ(section->Key("\tusername"), "tabbed");
}

// The text has neither a global header nor a line before its first header, yet the section is
// there.
TEST(ConfigLookupTest, GlobalSectionAlwaysExists) {
  auto [config, err] = ParseConfig("[openstack]\n");
  ASSERT_FALSE(err);
  auto [section, lookup_err] = config.Section("global");
  EXPECT_FALSE(lookup_err);
  EXPECT_NE(section, nullptr);
}

struct LengthCase {
  const char* name;
  std::string text;
  std::string error;  // empty: parses
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ConfigLineLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(ConfigLineLengthTest, LimitsLinesTo64KiBWithLineFeed) {
  auto [config, err] = ParseConfig(GetParam().text);
  EXPECT_EQ(err.Message(), GetParam().error);
}

// The "k=" takes 2 bytes and the value 65,536 - 3 = 65,533, so a line feed brings the line to
// exactly the limit.
const std::string kLongValue = "k=" + std::string(kMaxConfigLineBytes - 3, 'v');  // 65,535 bytes

// A last line is measured as if it had its line feed: 65,535 bytes pass without one, but 65,536 do
// not. The carriage return counts although it is dropped later, so 65,535 + 2 is too long.
// LongestCrlfLine removes the leading k to get 65,534 + 2 = 65,536, leaving a line with an empty
// key that still parses.
INSTANTIATE_TEST_SUITE_P(
    Limit, ConfigLineLengthTest,
    testing::Values(LengthCase{"LongestLine", kLongValue + "\n", ""},
                    LengthCase{"LongestLastLineWithoutLineFeed", kLongValue, ""},
                    LengthCase{"OneByteTooMany", kLongValue + "v\n", "line 1 is longer than 65536 bytes"},
                    LengthCase{"OneByteTooManyWithoutLineFeed", kLongValue + "v", "line 1 is longer than 65536 bytes"},
                    LengthCase{"CarriageReturnCounts", kLongValue + "\r\n", "line 1 is longer than 65536 bytes"},
                    LengthCase{"LongestCrlfLine", kLongValue.substr(1) + "\r\n", ""},
                    LengthCase{"NamesTheLine", "[s]\na=b\n" + kLongValue + "vv\n", "line 3 is longer than 65536 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigLineLengthTest, LongestLineKeepsEveryByte) {
  auto [config, err] = ParseConfig(kLongValue + "\n");
  ASSERT_FALSE(err);
  // There is no header, so the option lands in global, the front section. Its value must have all
  // 65,533 bytes, which shows that a line at the limit isn't cut.
  EXPECT_EQ(config.Sections().front().Key("k").size(), kMaxConfigLineBytes - 3);
}

class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the name is
    // kept only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes links and FIFOs without following or opening them, so what the tests create
  // here can't block or lead outside.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const auto path = (dir_ / name).string();
    // Binary mode writes carriage returns and NUL bytes unchanged. The temporary stream is closed
    // at the end of this statement, so the content is on file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ConfigFileTest, ReadsLikeText) {
  // Mixes both line endings and leaves out the last line feed. The last line splits at its equals
  // sign, giving the key "api1_key: k" and the value "1".
  const std::string text = "[openstack]\r\nusername = admin\r\n# c\n[units.example.org]\napi1_key: k=1";
  auto [config, err] = ReadConfigFile(Write("project_and_roles.conf", text));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Dump(config), DumpOf(text));
}

TEST_F(ConfigFileTest, ByteOrderMarkAtStartSkipped) {
  auto [config, err] = ReadConfigFile(Write("bom.conf", "\xEF\xBB\xBF[openstack]\r\nusername = admin\r\n"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Dump(config), "[global]\n[openstack] {username}={admin}\n");
}

// The parser's own message follows "read" and the path, so the line number is the same as for
// text.
TEST_F(ConfigFileTest, NulByteFailsNamingFileLineAndKey) {
  const auto path = Write("nul.conf", "[openstack]\npassword = a\0b\n"s);
  auto [config, err] = ReadConfigFile(path);
  EXPECT_EQ(err.Message(), "read " + path + ": line 2: the value of password holds a NUL byte");
}

// A failure to open is told apart from a parse error by its "open" prefix and carries the system's
// error text.
TEST_F(ConfigFileTest, MissingFileFailsWithSystemError) {
  const auto path = (dir_ / "absent.conf").string();
  auto [config, err] = ReadConfigFile(path);
  EXPECT_EQ(err.Message(), "open " + path + ": No such file or directory");
}

// Only a regular file (or a link to one) is read: a FIFO without a writer
// would block the run for ever, a device could be endless.
TEST_F(ConfigFileTest, AnythingButARegularFileIsRefusedNamingIt) {
  const auto directory = (dir_ / "sub").string();
  std::filesystem::create_directory(directory);
  EXPECT_EQ(ReadConfigFile(directory).second.Message(), directory + ": is a directory, not a regular file");
  const auto fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadConfigFile(fifo).second.Message(), fifo + ": is a FIFO, not a regular file");
  EXPECT_EQ(ReadConfigFile("/dev/zero").second.Message(), "/dev/zero: is a character device, not a regular file");
  const auto link = (dir_ / "link.conf").string();
  // The link points to a regular file, so the type that counts is that of its target, not of the
  // link.
  std::filesystem::create_symlink(Write("real.conf", "[openstack]\nusername = admin\n"), link);
  auto [config, err] = ReadConfigFile(link);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Dump(config), "[global]\n[openstack] {username}={admin}\n");
}

TEST_F(ConfigFileTest, TooLongLineFailsNamingFileAndLine) {
  // The second line has 65,536 bytes and no line feed. The missing line feed is counted, which
  // puts the line one byte over the limit.
  const auto path = Write("long.conf", "[openstack]\n" + std::string(kMaxConfigLineBytes, 'x'));
  auto [config, err] = ReadConfigFile(path);
  EXPECT_EQ(err.Message(), "read " + path + ": line 2 is longer than 65536 bytes");
}

}  // namespace
}  // namespace config_test
}  // namespace projects_sync
