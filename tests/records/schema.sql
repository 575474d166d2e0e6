-- The records library's eight tables, with the columns of its bindings in
-- binding order: integers BIGINT, texts VARCHAR(255), reals DOUBLE (FLOAT
-- for 32-bit ones), truth values BOOLEAN, Time DATETIME, Date DATE; NULL
-- allowed exactly for the optional fields. Run as one multi-statement text;
-- it replaces tables left from an earlier run.

DROP TABLE IF EXISTS unit, unit_log, face_view, face_view_log, formular_view, formular_view_log,
  table_view, table_view_log;

CREATE TABLE unit (
  id BIGINT NOT NULL,
  OrgInn VARCHAR(255) NOT NULL,
  Name VARCHAR(255) NULL,
  ParentId BIGINT NULL,
  LevelIdx BIGINT NOT NULL,
  IsHidden BIGINT NOT NULL,
  OKVED VARCHAR(255) NULL,
  BriefName VARCHAR(255) NULL,
  CreateOrderNo VARCHAR(255) NULL,
  CreateOrderDate DATETIME NULL,
  CloseOrderNo VARCHAR(255) NULL,
  CloseOrderDate DATETIME NULL,
  ChiefName VARCHAR(255) NULL,
  PersNumber BIGINT NULL,
  Code VARCHAR(255) NOT NULL,
  SortNumber BIGINT NULL,
  ChiefTabN VARCHAR(255) NULL
);

CREATE TABLE face_view (
  EmpGUID BIGINT NOT NULL,
  person_id BIGINT NULL,
  SurName VARCHAR(255) NOT NULL,
  FirstName VARCHAR(255) NOT NULL,
  MiddleName VARCHAR(255) NULL,
  Sex BIGINT NULL,
  _Id BIGINT NOT NULL,
  BirthDay VARCHAR(255) NULL,
  Citizenship BIGINT NULL,
  CitizenType VARCHAR(255) NULL,
  Phone VARCHAR(255) NULL,
  Phone2 VARCHAR(255) NULL,
  Phone3 VARCHAR(255) NULL
);

CREATE TABLE formular_view (
  EmpGUID BIGINT NOT NULL,
  person_id BIGINT NULL,
  StfCardId BIGINT NOT NULL,
  TabN BIGINT NOT NULL,
  Tip_formular VARCHAR(255) NOT NULL,
  StartDate DATE NULL,
  EndDate DATE NULL,
  Name VARCHAR(255) NOT NULL,
  Prof_BriefName VARCHAR(255) NULL,
  Start_work DATE NULL,
  Category VARCHAR(255) NOT NULL,
  Cod_Catgory BIGINT NOT NULL,
  Name_podr VARCHAR(255) NOT NULL,
  Podr_BriefName VARCHAR(255) NULL,
  Code VARCHAR(255) NOT NULL,
  ChiefName VARCHAR(255) NULL,
  RateAmount DOUBLE NULL,
  IsHead BOOLEAN NULL,
  OrgDiv BIGINT NOT NULL,
  PersNumber BIGINT NULL
);

CREATE TABLE table_view (
  Id BIGINT NOT NULL,
  ADate DATE NOT NULL,
  ODate DATE NOT NULL,
  MonthYear DATE NOT NULL,
  EmpGuid BIGINT NOT NULL,
  person_id BIGINT NOT NULL,
  StaffCardId BIGINT NOT NULL,
  TimeUseCode VARCHAR(255) NOT NULL,
  Days FLOAT NOT NULL,
  Hours FLOAT NULL,
  Author BIGINT NULL,
  ParentId BIGINT NULL,
  TableId BIGINT NULL,
  TableState BIGINT NOT NULL,
  State BIGINT NOT NULL,
  AstDate DATE NULL,
  SID BIGINT NOT NULL,
  Nullified BIGINT NULL,
  ParentState BIGINT NOT NULL,
  BlockerId BIGINT NULL,
  OrgInn VARCHAR(255) NULL,
  DivInn VARCHAR(255) NULL,
  TabN BIGINT NULL,
  scGUID BIGINT NULL,
  Description VARCHAR(255) NOT NULL,
  TimeUseClass BIGINT NOT NULL,
  RequiredHours BIGINT NOT NULL
);

-- Each log table: its main table's columns, then the four log columns.
CREATE TABLE unit_log AS SELECT * FROM unit WHERE FALSE;
CREATE TABLE face_view_log AS SELECT * FROM face_view WHERE FALSE;
CREATE TABLE formular_view_log AS SELECT * FROM formular_view WHERE FALSE;
CREATE TABLE table_view_log AS SELECT * FROM table_view WHERE FALSE;
ALTER TABLE unit_log ADD log_author VARCHAR(255) NULL, ADD log_action VARCHAR(255) NOT NULL,
  ADD log_date DATETIME NOT NULL, ADD log_comment TEXT NOT NULL;
ALTER TABLE face_view_log ADD log_author VARCHAR(255) NULL, ADD log_action VARCHAR(255) NOT NULL,
  ADD log_date DATETIME NOT NULL, ADD log_comment TEXT NOT NULL;
ALTER TABLE formular_view_log ADD log_author VARCHAR(255) NULL, ADD log_action VARCHAR(255) NOT NULL,
  ADD log_date DATETIME NOT NULL, ADD log_comment TEXT NOT NULL;
ALTER TABLE table_view_log ADD log_author VARCHAR(255) NULL, ADD log_action VARCHAR(255) NOT NULL,
  ADD log_date DATETIME NOT NULL, ADD log_comment TEXT NOT NULL;
