/*
 * Checks the ini document and its file handling. The first half works on text in memory: parsing,
 * lookup without letter case, edits that leave other lines alone, and values that must not break
 * out of their line. The second half saves to a temporary folder and looks at the result with
 * plain POSIX calls, covering replacement by rename, file mode, leftovers of interrupted saves and
 * error reports. Most tests share kFile as their input.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frames/IniFile.h"

namespace kalvoro {
namespace {

std::string ReadAll(const std::string& path) {
  // Binary mode keeps line ends as they are on disk, so comparisons see the exact bytes.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

// Holds the awkward cases on purpose: a comment, blanks around a name and its value, a quoted
// value, a repeated key and a section name with a backslash.
const char kFile[] =
    "; written by hand\n"
    "[fMainForm]\n"
    "FormVersion=0\n"
    "  rgKRTMode_ItemIndex =  1  \n"
    "Quoted=\" padded \"\n"
    "Duplicate=first\n"
    "Duplicate=second\n"
    "\n"
    "[fMainForm\\KRTCommsCfgFrame_IPList]\n"
    "Count=1\n"
    "Item0=a:1\n"
    "\n"
    "[SerialPorts]\n"
    "COM3=/dev/ttyUSB0\n";

TEST(IniDocument, ReadsSectionsAndKeysWithoutLetterCase) {
  const IniDocument ini = IniDocument::Parse(kFile);
  EXPECT_EQ(ini.Value("FMAINFORM", "rgkrtmode_itemindex"), "1");
  EXPECT_EQ(ini.Value("fmainform\\krtcommscfgframe_iplist", "ITEM0"), "a:1");
  EXPECT_EQ(ini.Value("serialports", "com3"), "/dev/ttyUSB0");
  EXPECT_EQ(ini.Value("fMainForm", "Quoted"), " padded ");
  // For a repeated key the first line wins, although Keys() lists both.
  EXPECT_EQ(ini.Value("fMainForm", "Duplicate"), "first");
  EXPECT_EQ(ini.Value("fMainForm", "Missing"), std::nullopt);
  EXPECT_EQ(ini.Value("Missing", "FormVersion"), std::nullopt);
  EXPECT_EQ(ini.ReadString("Missing", "x", "default"), "default");
  EXPECT_TRUE(ini.HasSection("SERIALPORTS"));
  // Section names must match as a whole; being the start of a longer name is not enough.
  EXPECT_FALSE(ini.HasSection("fMainForm\\"));
  EXPECT_EQ(ini.Keys("fMainForm"), (std::vector<std::string>{"FormVersion", "rgKRTMode_ItemIndex",
                                                             "Quoted", "Duplicate", "Duplicate"}));
}

TEST(IniDocument, GivesBackWhatItDoesNotChange) {
  EXPECT_EQ(IniDocument::Parse(kFile).Text(), kFile);
  EXPECT_EQ(IniDocument::Parse("[A]\r\nk=v\r\n").Value("a", "K"), "v");
}

// A changed line stays in its place and keeps the spelling of the key from the file, but loses its
// stray blanks. New keys go after the last entry of the section, ahead of the blank line that
// separates it from the next. A value with outer blanks is quoted, since parsing would otherwise
// trim it. A new section is set off by a blank line.
TEST(IniDocument, WritesInPlaceAndAddsAtTheEndOfTheSection) {
  IniDocument ini = IniDocument::Parse(kFile);
  ini.WriteString("FMAINFORM", "RGKRTMODE_ITEMINDEX", "0");
  ini.WriteString("fMainForm", "chbBroadcast_Checked", "TRUE");
  ini.WriteString("fMainForm", "Padded", " x ");
  ini.DeleteKey("fmainform\\krtcommscfgframe_iplist", "item0");
  ini.WriteString("New", "Key", "value");
  EXPECT_EQ(ini.Text(),
            "; written by hand\n"
            "[fMainForm]\n"
            "FormVersion=0\n"
            "rgKRTMode_ItemIndex=0\n"
            "Quoted=\" padded \"\n"
            "Duplicate=first\n"
            "Duplicate=second\n"
            "chbBroadcast_Checked=TRUE\n"
            "Padded=\" x \"\n"
            "\n"
            "[fMainForm\\KRTCommsCfgFrame_IPList]\n"
            "Count=1\n"
            "\n"
            "[SerialPorts]\n"
            "COM3=/dev/ttyUSB0\n"
            "\n"
            "[New]\n"
            "Key=value\n");
  EXPECT_EQ(IniDocument::Parse(ini.Text()).Value("fMainForm", "Padded"), " x ");
}

// Each CR or LF becomes one blank, so "a\r\nb" is stored with two. A value such as "\n[Other]"
// therefore cannot open a section of its own when the file is read again.
TEST(IniDocument, AValueStaysOneLineAndReadsBackAsWritten) {
  const struct {
    const char* value;
    const char* stored;
  } cases[] = {
      {"x\nKey=y", "x Key=y"},   {"a\r\nb", "a  b"}, {"trailing\r", "trailing "},
      {"\n[Other]", " [Other]"}, {"\r", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    IniDocument ini = IniDocument::Parse("[S]\nfirst=1\n");
    ini.WriteString("S", "k", c.value);
    EXPECT_EQ(ini.Value("S", "k"), c.stored);
    std::string text = ini.Text();
    // Repeats parsing and rewriting to show that the text has settled: blanks or quotes that piled
    // up with each save would show in a later round.
    for (int round = 0; round < 3; ++round) {
      IniDocument again = IniDocument::Parse(text);
      EXPECT_EQ(again.Keys("S"), (std::vector<std::string>{"first", "k"}));
      EXPECT_FALSE(again.HasSection("Other"));
      EXPECT_EQ(again.Value("S", "k"), c.stored);
      again.WriteString("S", "k", *again.Value("S", "k"));
      EXPECT_EQ(again.Text(), text) << "round " << round;
      text = again.Text();
    }
  }
}

// Odd runs of CR may be tidied by the first pass, so the input is not compared with the output.
// What counts is that a second pass changes nothing more.
TEST(IniDocument, ReadsTheSameTextItWrites) {
  for (const char* text : {"k=x\r\r\n", "[S]\r\r\nk=v\r\n", "a\rb=c\n", "k=x\r \r\n"}) {
    SCOPED_TRACE(text);
    const std::string written = IniDocument::Parse(text).Text();
    EXPECT_EQ(IniDocument::Parse(written).Text(), written);
  }
  EXPECT_EQ(IniDocument::Parse("[S]\r\r\nk=x\r\r\n").Value("S", "k"), "x");
}

TEST(IniDocument, RefusesNamesWithLineBreaks) {
  IniDocument ini = IniDocument::Parse(kFile);
  EXPECT_THROW(ini.WriteString("fMainForm", "x\nInjected", "y"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("fMainForm", "x\r", "y"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("New\n[fMainForm", "k", "y"), std::invalid_argument);
  // The name is checked before anything is changed, so a refused write leaves the document as it
  // was.
  EXPECT_EQ(ini.Text(), kFile);
}

class IniFileOnDisk : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::string path = dir.filePath(QStringLiteral("Kalvoro.ini")).toStdString();
};

TEST_F(IniFileOnDisk, SavesByReplacingTheFileWhole) {
  WriteAll(path, kFile);
  // An unusual mode, so the check below proves that the new file takes over the permissions of the
  // one it replaces.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // An open reader of the old file keeps seeing the old file: the new one is renamed over it,
  // never written into it.
  std::ifstream oldReader(path, std::ios::binary);

  IniDocument ini = LoadIniFile(path);
  ini.WriteString("fMainForm", "FormVersion", "1");
  std::string error;
  ASSERT_TRUE(SaveIniFile(path, ini, error)) << error;

  EXPECT_EQ(ReadAll(path), ini.Text());
  std::ostringstream old;
  old << oldReader.rdbuf();
  EXPECT_EQ(old.str(), kFile);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The listing includes hidden files, so a temporary file left behind by the save would be found.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Kalvoro.ini")});
}

// A leftover is recognised by its exact name: a dot, the file name, ".save-" and six letters or
// digits. Each name in others misses by one point: five or seven characters, another word, another
// file, no leading dot, or an underscore.
TEST_F(IniFileOnDisk, RemovesWhatKilledSavesLeftAndNothingElse) {
  const QDir folder(dir.path());
  const auto at = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
  const char* const others[] = {".Kalvoro.ini.save-abc12", ".Kalvoro.ini.save-abc1234",
                                ".Kalvoro.ini.backup",     ".Other.ini.save-abc123",
                                "Kalvoro.ini.save-abc123", ".Kalvoro.ini.save-ab_123"};
  for (const char* name : others) WriteAll(at(name).toStdString(), "not ours");
  WriteAll(at(".Kalvoro.ini.save-Dead01").toStdString(), "[half");
  // A save that is still running holds its file locked.
  WriteAll(at(".Kalvoro.ini.save-Live01").toStdString(), "[running");
  const int running = open(at(".Kalvoro.ini.save-Live01").toLocal8Bit().constData(), O_RDONLY);
  ASSERT_GE(running, 0);
  // An flock belongs to the open file description, so the save, opening the file anew, meets this
  // lock even though it runs in the same process.
  ASSERT_EQ(flock(running, LOCK_EX), 0);

  std::string error;
  ASSERT_TRUE(SaveIniFile(path, IniDocument::Parse(kFile), error)) << error;
  close(running);

  QStringList expected{QStringLiteral("Kalvoro.ini"), QStringLiteral(".Kalvoro.ini.save-Live01")};
  for (const char* name : others) expected << QString::fromLatin1(name);
  expected.sort();
  EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
            expected);
  EXPECT_EQ(ReadAll(path), kFile);
}

// The parent in this path is a regular file, so creating anything below it fails whatever rights
// the user has, which taking away write permission would not ensure for root.
TEST_F(IniFileOnDisk, ReportsAFolderThatCannotBeWritten) {
  WriteAll(dir.filePath(QStringLiteral("file")).toStdString(), "x");
  const std::string underFile = dir.filePath(QStringLiteral("file/Kalvoro.ini")).toStdString();
  std::string error;
  EXPECT_FALSE(SaveIniFile(underFile, IniDocument::Parse(kFile), error));
  EXPECT_NE(error.find("file"), std::string::npos) << error;
}

// A missing file is a normal first start: an empty document and no error. A folder in its place
// also gives an empty document, but sets the error so that callers can tell the two apart.
TEST_F(IniFileOnDisk, LoadsNothingFromAMissingFileOrAFolder) {
  std::string error;
  EXPECT_EQ(LoadIniFile(path, &error).Text(), "");
  EXPECT_EQ(error, "");
  EXPECT_EQ(LoadIniFile(dir.path().toStdString(), &error).Text(), "");
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace kalvoro
