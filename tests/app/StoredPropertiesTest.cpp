// Kalvoro.ini: restore order and value forms, what a save writes, and when.

#include <gtest/gtest.h>

#include <QFile>
#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "app/StoredProperties.h"
#include "frames/IniFile.h"

namespace kalvoro::test {
namespace {

using Settings = FormFixture;

// Binary mode keeps the line ends as they were written, so the comparisons cover every byte. A
// missing file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each case writes its own file and shows a fresh form, which restores it. The values pass through
// the setters, so their side effects count too, and the order decides which of two related values
// wins.
TEST_F(Settings, RestoresInOrderThroughTheSetters) {
  const struct {
    const char* name;
    const char* ini;
    std::function<void(TfMainForm&)> check;
  } cases[] = {
      {"the stored address wins over the broadcast box",
       "[fMainForm]\nchbBroadcast_Checked=TRUE\nKRTCommsCfgFrame_KRTAddress=7\n",
       [](TfMainForm& f) {
         // Ticking the box sets 255 and turns reading off; the stored 7 then replaces only the
         // address.
         EXPECT_TRUE(f.BroadcastChecked());
         EXPECT_FALSE(f.ReadControlsEnabled());
         EXPECT_EQ(f.KRTCommsCfgFrame().KRTAddress(), 7);
       }},
      {"the box alone sets 255", "[fMainForm]\nchbBroadcast_Checked=yes\n",
       [](TfMainForm& f) { EXPECT_EQ(f.KRTCommsCfgFrame().KRTAddress(), 255); }},
      {"KRTW reaches the engine", "[FMAINFORM]\nRGKRTMODE_ITEMINDEX=1\n",
       [](TfMainForm& f) { EXPECT_EQ(f.KRTComms().KRTMode(), PMKRTWOnly); }},
      {"the TCP/IP page", "[fMainForm]\nKRTCommsCfgFrame_ConnType=ConnTypeTCPIP\n",
       [](TfMainForm& f) { EXPECT_EQ(f.KRTCommsCfgFrame().PageIndex(), 1); }},
      {"host, then port",
       "[fMainForm]\nKRTCommsCfgFrame_TCPPort=5000\nKRTCommsCfgFrame_IP=10.0.0.5\n",
       [](TfMainForm& f) { EXPECT_EQ(f.KRTCommsCfgFrame().IPText(), "10.0.0.5:5000"); }},
      {"the list replaces the frame's",
       "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=2\nItem0=b:2\nItem1=a:1\n",
       [](TfMainForm& f) {
         // The list comes out sorted, whatever the order of the items in the file. Replacing it
         // leaves the text of the address field alone.
         EXPECT_EQ(f.KRTCommsCfgFrame().IPList(), (std::vector<std::string>{"a:1", "b:2"}));
         EXPECT_EQ(f.KRTCommsCfgFrame().IPText(), ":1");
       }},
      {"one bad value spoils only its own key",
       "[fMainForm]\nKRTCommsCfgFrame_ComPort=three\nKRTCommsCfgFrame_Baudrate=9600\n"
       "KRTCommsCfgFrame_ConnType=Modem\nchbBroadcast_Checked=maybe\n",
       [](TfMainForm& f) {
         // A port that is no number, an unknown connection type and an unknown boolean each leave
         // the default standing, while the good baud rate beside them is taken.
         EXPECT_EQ(f.KRTCommsCfgFrame().ComPort(), 1);
         EXPECT_EQ(f.KRTCommsCfgFrame().ConnType(), ConnTypeSerial);
         EXPECT_FALSE(f.BroadcastChecked());
         EXPECT_EQ(f.KRTCommsCfgFrame().Baudrate(), 9600);
       }},
      {"FormVersion below 0 restores nothing",
       "[fMainForm]\nFormVersion=-1\nKRTCommsCfgFrame_Baudrate=9600\n",
       [](TfMainForm& f) { EXPECT_EQ(f.KRTCommsCfgFrame().Baudrate(), 38400); }},
      {"a count beyond the keys loses no entry and keeps no empty one",
       "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=5\nItem0=z:1\nItem3=a:1\nItem2=\n",
       [](TfMainForm& f) {
         // Count=5 allows the indexes 0 to 4. Items 0 and 3 are found, the empty Item2 is dropped,
         // and the absent 1 and 4 leave no gap.
         EXPECT_EQ(f.KRTCommsCfgFrame().IPList(), (std::vector<std::string>{"a:1", "z:1"}));
       }},
      {"a damaged count reads the keys there are",
       "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=2000000000\nItem1999999999=b:2\n"
       "Item0=a:1\n",
       [](TfMainForm& f) {
         // The entries are found through the keys present, not by counting up to two thousand
         // million. Index 1999999999 lies below the count and is taken.
         EXPECT_EQ(f.KRTCommsCfgFrame().IPList(), (std::vector<std::string>{"a:1", "b:2"}));
       }},
      {"entries from Count on, and other spellings, are no entries",
       "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=1\nItem0=a:1\nItem1=b:2\nItem00=c:3\n",
       [](TfMainForm& f) {
         // Count=1 admits index 0 only, so Item1 is left out, and Item00 is not accepted as
         // another way to write it.
         EXPECT_EQ(f.KRTCommsCfgFrame().IPList(), (std::vector<std::string>{"a:1"}));
       }},
      {"a list with a bad count stays", "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=x\n",
       [](TfMainForm& f) { EXPECT_EQ(f.KRTCommsCfgFrame().IPList().size(), 1u); }},
  };
  for (const auto& c : cases) {
    // The checks sit in functions of their own, so the trace is what names the case when one
    // fails.
    SCOPED_TRACE(c.name);
    SimPlatform platform;
    TfMainForm fresh(platform, SettingsLocation::At(path), false);
    // A list set beforehand tells a replaced list from an untouched one: in the case with the bad
    // count this entry must survive.
    fresh.KRTCommsCfgFrame().SetIPList({"kept:1"});
    // Starts the file anew, since the form of the case before may have saved to the same path at
    // its end. The stream is a temporary and closes with this statement, before the form reads the
    // file.
    std::ofstream(path, std::ios::trunc) << c.ini;
    fresh.FormShow();
    c.check(fresh);
  }
}

// Whole words and their first letters count in any case, and numbers count as true unless they are
// 0. Other text, the empty one included, gives no value, so the restore can leave the setting as
// it is.
TEST(StoredValues, ReadBooleansInEveryForm) {
  const struct {
    const char* text;
    std::optional<bool> value;
  } cases[] = {{"TRUE", true},   {"true", true}, {"Yes", true},      {"y", true},
               {"FALSE", false}, {"no", false},  {"N", false},       {"0", false},
               {"1", true},      {"-2", true},   {"", std::nullopt}, {"ja", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseBoolean(c.text), c.value) << c.text;
}

TEST_F(Settings, SaveWritesEveryKeyAndKeepsWhatIsNotOurs) {
  std::ofstream(path) << "; mine\n[SerialPorts]\nCOM3=/dev/ttyUSB0\n\n"
                         "[fMainForm]\nOther=kept\nKRTCommsCfgFrame_ComPort=9\n\n"
                         "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=3\nItem0=a:1\nItem1=b:2\n"
                         "Item2=c:3\nItemX=not an entry\n";
  form.FormShow();
  form.KRTCommsCfgFrame().SetIPList({"only:1"});
  form.SetKRTModeItemIndex(1);
  form.KRTCommsCfgFrame().SetConnType(ConnTypeTCPIP);
  form.KRTCommsCfgFrame().SetIPText("h:77");
  form.FormClose();
  // Keys already in the file stay where they are and take the new value; the missing ones follow
  // at the end of their section in a fixed order. "h:77" is split into host and port. Item1 and
  // Item2 go because the list now has one entry, while ItemX, Other and the comment stay.
  EXPECT_EQ(ReadAll(path),
            "; mine\n[SerialPorts]\nCOM3=/dev/ttyUSB0\n\n"
            "[fMainForm]\nOther=kept\nKRTCommsCfgFrame_ComPort=9\n"
            "FormVersion=0\n"
            "rgKRTMode_ItemIndex=1\n"
            "chbBroadcast_Checked=FALSE\n"
            "KRTCommsCfgFrame_ConnType=ConnTypeTCPIP\n"
            "KRTCommsCfgFrame_Baudrate=38400\n"
            "KRTCommsCfgFrame_IP=h\n"
            "KRTCommsCfgFrame_KRTAddress=2\n"
            "KRTCommsCfgFrame_TCPPort=77\n\n"
            "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=1\nItem0=only:1\nItemX=not an entry\n");
  EXPECT_EQ(form.KRTComms().SerialPorts(), (std::map<int, std::string>{{3, "/dev/ttyUSB0"}}));
}

// The save numbers the entries afresh from 0 without gaps: items 0 and 3 become 0 and 1 in sorted
// order, and Count drops from 5 to 2.
TEST_F(Settings, ACountBeyondTheKeysLosesNothingOnTheNextSave) {
  std::ofstream(path) << "[fMainForm\\KRTCommsCfgFrame_IPList]\nCount=5\nItem0=z:1\nItem3=a:1\n";
  form.FormShow();
  form.FormClose();
  const IniDocument saved = LoadIniFile(path);
  EXPECT_EQ(saved.Keys(kIPListSection), (std::vector<std::string>{"Count", "Item0", "Item1"}));
  EXPECT_EQ(saved.Value(kIPListSection, "Count"), "2");
  EXPECT_EQ(saved.Value(kIPListSection, "Item0"), "a:1");
  EXPECT_EQ(saved.Value(kIPListSection, "Item1"), "z:1");
}

TEST_F(Settings, AFreshFileHoldsTheKeysInTheirOrder) {
  form.FormShow();
  form.FormClose();
  // This is the order that appended keys follow. An empty list still writes its Count.
  EXPECT_EQ(ReadAll(path),
            "[fMainForm]\n"
            "FormVersion=0\n"
            "rgKRTMode_ItemIndex=0\n"
            "chbBroadcast_Checked=FALSE\n"
            "KRTCommsCfgFrame_ComPort=1\n"
            "KRTCommsCfgFrame_ConnType=ConnTypeSerial\n"
            "KRTCommsCfgFrame_Baudrate=38400\n"
            "KRTCommsCfgFrame_IP=\n"
            "KRTCommsCfgFrame_KRTAddress=2\n"
            "KRTCommsCfgFrame_TCPPort=1\n\n"
            "[fMainForm\\KRTCommsCfgFrame_IPList]\n"
            "Count=0\n");
}

TEST_F(Settings, RestoresOnTheFirstShowAndSavesOnClose) {
  std::ofstream(path) << "[fMainForm]\nKRTCommsCfgFrame_KRTAddress=9\n";
  form.FormShow();
  EXPECT_EQ(form.KRTCommsCfgFrame().KRTAddress(), 9);
  form.KRTCommsCfgFrame().SetKRTAddress(4);
  // The file still holds 9 at this point, so a second restore would undo the change to 4.
  form.FormShow();
  EXPECT_EQ(form.KRTCommsCfgFrame().KRTAddress(), 4) << "only the first show restores";
  form.FormClose();
  EXPECT_EQ(LoadIniFile(path).Value(kFormSection, "KRTCommsCfgFrame_KRTAddress"), "4");
}

// The inner blocks matter, since each form has to be destroyed before the file is looked for.
TEST_F(Settings, TheWindowSavesAtItsEndOnlyWhatWasNotSaved) {
  {
    SimPlatform platform;
    TfMainForm closed(platform, SettingsLocation::At(path), false);
    closed.FormShow();
    closed.FormClose();
    // With the file gone after the close, a second save by the destructor would bring it back and
    // show up below.
    QFile::remove(QString::fromStdString(path));
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  {
    SimPlatform platform;
    TfMainForm unattended(platform, SettingsLocation::At(path), true);
    // Restored but not closed: here the destructor has to do the save.
    unattended.RestoreSettings();
  }
  EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(Settings, AFolderThatCannotBeWrittenLeavesTheProgramWorking) {
  // A regular file stands where the path needs a folder, so the save fails whatever rights the
  // user has.
  std::ofstream(dir.filePath(QStringLiteral("file")).toStdString()) << "x";
  SimPlatform platform;
  TfMainForm blocked(
      platform,
      SettingsLocation::At(dir.filePath(QStringLiteral("file/Kalvoro.ini")).toStdString()), false);
  std::vector<std::string> lines;
  blocked.OnProblem = [&](const std::string& l) { lines.push_back(l); };
  blocked.FormShow();
  blocked.FormClose();
  // Exactly one line in all: the missing file at the restore is no problem, only the failed save
  // is.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("not saved"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

// Section and port names are read without regard to case. COMx has no number and COM0 lies below
// the first port, so neither enters the map.
TEST_F(Settings, SerialPortsOpenTheMappedDevice) {
  std::ofstream(path) << "[serialports]\ncom3=/dev/sim3\nCOMx=/dev/no\nCOM0=/dev/no\n"
                         "[fMainForm]\nKRTCommsCfgFrame_ComPort=3\n";
  SimLine& mapped = sim.AddSerialLine("/dev/sim3");
  // Sits on the mapped line only, so its one frame and the success message prove that port 3 was
  // opened through the map.
  FarEnd device3(sim, mapped);
  form.FormShow();
  EXPECT_EQ(form.KRTComms().SerialPorts(), (std::map<int, std::string>{{3, "/dev/sim3"}}));
  form.buttSetTimeClick();
  RunUntilIdle();
  EXPECT_EQ(device3.frames.size(), 1u);
  EXPECT_EQ(TakeMessage(), TfMainForm::kSetDone);
}

}  // namespace
}  // namespace kalvoro::test
