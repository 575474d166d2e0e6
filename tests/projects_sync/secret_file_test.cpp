/*
 * Checks the reading of a secret from a file, and the warning about a configuration file's mode,
 * on paths made in a temporary folder. The tables of cases pair an input with the exact result
 * expected, so a new case is one more row. A read gives back a secret and an error together; where
 * success is expected the error is asserted first, so that a failed read reports its message. The
 * working directory and the environment belong to the whole process, so a test that changes one
 * undoes it before checking the result.
 */
#include "projects_sync/secret_file.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "temp_folder.h"

namespace projects_sync {
namespace secret_file_test {
namespace {

using namespace std::string_literals;

struct ContentCase {
  const char* name;
  // Held as std::string because one case has a NUL byte inside, where a C string would end.
  std::string content;
  std::string secret;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of the
// struct's raw bytes.
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class SecretContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(SecretContentTest, DropsOneTrailingLineFeed) {
  TempFolder folder;
  auto [secret, err] = ReadSecretFile(folder.Write("pw", GetParam().content), "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, GetParam().secret);
}

// One line feed at most goes: "s3cret\n\n" becomes "s3cret\n", and "\n" becomes "". The s suffix
// on the last case keeps all four bytes of "a\0b\n"; a plain literal would stop at "a". The names
// become parts of test names, so they must be unique and hold nothing but letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Contents, SecretContentTest,
                         ::testing::Values(ContentCase{"with_line_feed", "s3cret\n", "s3cret"},
                                         ContentCase{"without_line_feed", "s3cret", "s3cret"},
                                         ContentCase{"two_line_feeds", "s3cret\n\n", "s3cret\n"},
                                         ContentCase{"carriage_return_kept", "s3cret\r\n", "s3cret\r"},
                                         ContentCase{"inner_lines_kept", "a\nb\n", "a\nb"},
                                         ContentCase{"spaces_kept", " s3cret \n", " s3cret "},
                                         ContentCase{"empty", "", ""}, ContentCase{"only_line_feed", "\n", ""},
                                         ContentCase{"nul_byte", "a\0b\n"s, "a\0b"s}),
                         [](const auto& info) { return info.param.name; });

TEST(SecretFileTest, ReadsAFileLargerThanOneBuffer) {
  TempFolder folder;
  // With its line feed the file is 100001 bytes, and all 100000 others must come back; a reader
  // that stopped after one partial read would lose the tail.
  std::string big(100000, 'x');
  auto [secret, err] = ReadSecretFile(folder.Write("big", big + "\n"), "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, big);
}

TEST(SecretFileTest, RelativePathIsTakenInTheCredentialsDirectory) {
  TempFolder folder;
  folder.Write("password", "from credentials\n");
  auto [secret, err] = ReadSecretFile("password", folder.path());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, "from credentials");
}

TEST(SecretFileTest, AbsolutePathIgnoresTheCredentialsDirectory) {
  // The second folder stays empty, so a path wrongly joined to it would fail to open.
  TempFolder folder, credentials;
  auto [secret, err] = ReadSecretFile(folder.Write("pw", "absolute"), credentials.path());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, "absolute");
}

TEST(SecretFileTest, RelativePathWithoutCredentialsDirectoryIsTakenInTheWorkingDirectory) {
  TempFolder folder;
  folder.Write("pw", "here\n");
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  auto [secret, err] = ReadSecretFile("pw", "");
  // Put back before the assertion, because a failing ASSERT_FALSE returns from the test at once
  // and would leave later tests in the temporary folder.
  std::filesystem::current_path(before);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, "here");
}

TEST(SecretFileTest, EnvironmentOverloadReadsCredentialsDirectory) {
  TempFolder folder;
  folder.Write("pw", "from systemd\n");
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", folder.path().c_str(), 1), 0);
  // The overload with one argument takes the directory from the environment, so the variable has
  // to be set around this call.
  auto [secret, err] = ReadSecretFile("pw");
  unsetenv("CREDENTIALS_DIRECTORY");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, "from systemd");
}

TEST(SecretFileTest, MissingFileNamesThePathLookedAt) {
  TempFolder credentials;
  auto [secret, err] = ReadSecretFile("absent", credentials.path());
  // The / binds tighter than +, so the path is joined first and the text is added around it.
  EXPECT_EQ(err.Message(), "open " + credentials / "absent" + ": No such file or directory");
  EXPECT_EQ(secret, "");
}

TEST(SecretFileTest, FollowsASymlinkToARegularFile) {
  TempFolder folder;
  std::string target = folder.Write("target", "linked\n");
  ASSERT_EQ(symlink(target.c_str(), (folder / "link").c_str()), 0);
  auto [secret, err] = ReadSecretFile(folder / "link", "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(secret, "linked");
}

// Each maker puts something that is not a regular file at the path.
struct KindCase {
  const char* name;
  // A function rather than a ready path, since the object can be made only once the test has its
  // folder.
  bool (*make)(const std::string& path);
  const char* kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
// A link to an existing device gives a character device without mknod, which needs privileges.
bool MakeDeviceLink(const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; }
// The FIFO itself sits beside the link, so the expected message, which holds the path asked for,
// differs from one naming the target.
bool MakeFifoLink(const std::string& path) {
  return MakeFifo(path + ".fifo") && symlink((path + ".fifo").c_str(), path.c_str()) == 0;
}
bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has to hold the terminating NUL too, so a path of exactly its size is already too
  // long.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // bind has created the socket's file by now, and closing the descriptor doesn't remove it.
  if (fd >= 0) close(fd);
  return bound;
}

class SecretKindTest : public ::testing::TestWithParam<KindCase> {};

// A FIFO with no writer would block an open for reading for ever: the
// test finishing at all shows it is refused before that.
TEST_P(SecretKindTest, RefusesWhatIsNotARegularFile) {
  TempFolder folder;
  std::string path = folder / "s";
  ASSERT_TRUE(GetParam().make(path)) << std::strerror(errno);
  auto [secret, err] = ReadSecretFile(path, "");
  EXPECT_EQ(err.Message(), path + ": is " + GetParam().kind + ", not a regular file");
  EXPECT_EQ(secret, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SecretKindTest,
                         ::testing::Values(KindCase{"fifo", MakeFifo, "a FIFO"},
                                         KindCase{"fifo_behind_symlink", MakeFifoLink, "a FIFO"},
                                         KindCase{"directory", MakeDirectory, "a directory"},
                                         KindCase{"character_device", MakeDeviceLink, "a character device"},
                                         KindCase{"socket", MakeSocket, "a socket"}),
                         [](const auto& info) { return info.param.name; });

struct ModeCase {
  mode_t mode;
  // No value means that no warning is expected, and advice is then unused.
  std::optional<std::string> complaint;  // what the warning says between "is" and the mode
  mode_t advice;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << std::oct << c.mode; }

class ConfigModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConfigModeTest, WarnsWhenOthersOrTheGroupMayDoTooMuch) {
  TempFolder folder;
  std::string path = folder.Write("project_and_roles.conf", "[openstack]\n", GetParam().mode);
  std::optional<std::string> warning = ConfigModeWarning(path);
  if (!GetParam().complaint) {
    EXPECT_EQ(warning, std::nullopt);
    return;
  }
  // For mode 0644 this ends in "is readable by others (mode 0644); chmod 0640 it".
  EXPECT_EQ(warning, fmt::format("{} holds a secret and is {} (mode {:04o}); chmod {:04o} it",
                                 path, *GetParam().complaint, GetParam().mode, GetParam().advice));
}

// Reading by the group (0640) and execution by others alone (0601) draw no warning. Each advised
// mode is the case's mode with the bits 0027 cleared: 0666 gives 0640, 0606 gives 0600, and 04755
// gives 04750, keeping the set-user-ID bit.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConfigModeTest,
    ::testing::Values(ModeCase{0600, std::nullopt, 0}, ModeCase{0640, std::nullopt, 0}, ModeCase{0400, std::nullopt, 0},
                    ModeCase{0750, std::nullopt, 0}, ModeCase{0601, std::nullopt, 0},
                    ModeCase{0644, "readable by others", 0640}, ModeCase{0660, "writable by its group", 0640},
                    ModeCase{0606, "readable and writable by others", 0600}, ModeCase{0602, "writable by others", 0600},
                    ModeCase{0666, "readable and writable by others and writable by its group", 0640},
                    ModeCase{04755, "readable by others", 04750}),
    [](const auto& info) { return fmt::format("mode_{:04o}", info.param.mode); });

TEST(ConfigModeWarningTest, FollowsASymlinkToTheFile) {
  TempFolder folder;
  std::string target = folder.Write("conf", "", 0644);
  ASSERT_EQ(symlink(target.c_str(), (folder / "link").c_str()), 0);
  std::optional<std::string> warning = ConfigModeWarning(folder / "link");
  ASSERT_TRUE(warning);
  // The mode in the message has to be the target's 0644, not that of the link itself.
  EXPECT_NE(warning->find("(mode 0644)"), std::string::npos) << *warning;
}

TEST(ConfigModeWarningTest, MissingFileGivesNone) {
  TempFolder folder;
  EXPECT_EQ(ConfigModeWarning(folder / "absent"), std::nullopt);
}

}  // namespace
}  // namespace secret_file_test
}  // namespace projects_sync
