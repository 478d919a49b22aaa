/*
 * Checks how the connection settings frame keeps its state, without any widget or window. The
 * tests write a value through one setter and read it back through several getters, because the
 * page index, the host:port text, the list selection and the device address depend on one another.
 * The plain tests build a fresh frame per case so that no earlier selection leaks in. The fixture
 * tests near the end tie a frame to an ini file in a temporary folder and follow the address list
 * through its saving and reloading.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "frames/CfgFrame.h"
#include "frames/IniFile.h"

namespace kalvoro {
namespace {

using List = std::vector<std::string>;

// With no rate selected the index is -1, yet Baudrate() still reports 115200, so callers get a
// usable rate before the operator picks one. The port has no such fallback and reads as 0.
TEST(CfgFrame, StartsOnTheSerialPageWithNothingSelected) {
  TCfgFrame frame;
  EXPECT_EQ(frame.ConnType(), ConnTypeSerial);
  EXPECT_EQ(frame.PageIndex(), 0);
  EXPECT_EQ(frame.ComPort(), 0);
  EXPECT_EQ(frame.BaudrateIndex(), -1);
  EXPECT_EQ(frame.Baudrate(), 115200);
  EXPECT_EQ(frame.IPText(), "localhost:1001");
  EXPECT_EQ(frame.IPList(), List{});
  EXPECT_EQ(frame.KRTAddress(), 1);
  EXPECT_TRUE(frame.KRTAddrVisible());
  EXPECT_TRUE(frame.Enabled());
  EXPECT_EQ(frame.IniFile(), "");
  EXPECT_EQ(TCfgFrame::SorosPortItems().size(), 50u);
  EXPECT_EQ(TCfgFrame::SorosPortItems().front(), "COM  1");
  EXPECT_EQ(TCfgFrame::SorosPortItems().back(), "COM 50");
  EXPECT_EQ(TCfgFrame::BaudrateItems(), (List{"150", "300", "600", "1200", "2400", "4800", "9600",
                                              "19200", "38400", "57600", "115200"}));
}

TEST(CfgFrame, ParsesTheHostPortText) {
  const struct {
    const char* text;
    const char* ip;
    int port;
  } cases[] = {
      {"192.168.0.10:1001", "192.168.0.10", 1001},
      {"host:", "host", 1001},
      {":5000", "", 5000},
      {"a:b:c", "a", 1001},
      {"192.168.0.10", "", 1001},
      {"4000", "", 4000},
      {"", "", 1001},
      {"h: 77", "h", 77},
  };
  for (const auto& c : cases) {
    TCfgFrame frame;
    frame.SetIPText(c.text);
    EXPECT_EQ(frame.IP(), c.ip) << c.text;
    EXPECT_EQ(frame.TCPPort(), c.port) << c.text;
  }
}

// Host and port have no separate storage visible here: both setters show up in the one text, so
// each has to carry the other part over.
TEST(CfgFrame, WritingOnePartOfTheTextKeepsTheOther) {
  TCfgFrame frame;
  frame.SetTCPPort(1);
  EXPECT_EQ(frame.IPText(), "localhost:1");
  frame.SetIP("");
  EXPECT_EQ(frame.IPText(), ":1");
  frame.SetIPText("4000");  // no colon: the whole text is the port
  // The port has to be taken from the old text before the new one is put together, or 4000 would
  // be lost.
  frame.SetIP("h");
  EXPECT_EQ(frame.IPText(), "h:4000");
}

// COM n sits at index n-1, so 3 selects row 2. The two lists treat unknown values differently: a
// port outside 1 to 50 clears the selection and reads back as 0, while an unlisted rate such as
// 14400 falls back to the first row, 150.
TEST(CfgFrame, SelectsListItemsByValue) {
  const struct {
    int comPort;
    int comIndex;
    int readBack;
  } ports[] = {{3, 2, 3}, {1, 0, 1}, {50, 49, 50}, {0, -1, 0}, {51, -1, 0}, {-1, -1, 0}};
  for (const auto& c : ports) {
    TCfgFrame frame;
    // Selects a valid port first, so that the rows expecting -1 prove the old selection is cleared
    // and not merely never made.
    frame.SetComPort(5);
    frame.SetComPort(c.comPort);
    EXPECT_EQ(frame.SorosPortIndex(), c.comIndex) << c.comPort;
    EXPECT_EQ(frame.ComPort(), c.readBack) << c.comPort;
  }
  const struct {
    int baud;
    const char* selected;
  } rates[] = {{19200, "19200"}, {115200, "115200"}, {14400, "150"}, {0, "150"}};
  for (const auto& c : rates) {
    TCfgFrame frame;
    frame.SetBaudrate(c.baud);
    // An index of -1 would turn into a huge size_t here, so this line also relies on SetBaudrate
    // selecting some row for an unlisted rate.
    EXPECT_EQ(TCfgFrame::BaudrateItems()[static_cast<size_t>(frame.BaudrateIndex())], c.selected);
  }
}

// Text that is no number counts as address 0. Numbers are not clamped to a byte: -5 and 1000 come
// through unchanged.
TEST(CfgFrame, ReadsTheAddressFieldAsANumber) {
  const struct {
    const char* text;
    int address;
  } cases[] = {{"7", 7}, {"255", 255}, {"-5", -5}, {"", 0}, {"-", 0}, {"x1", 0}};
  for (const auto& c : cases) {
    TCfgFrame frame;
    frame.SetKRTAddressText(c.text);
    EXPECT_EQ(frame.KRTAddress(), c.address) << c.text;
  }
  TCfgFrame frame;
  frame.SetKRTAddress(1000);
  EXPECT_EQ(frame.KRTAddressText(), "1000");
}

TEST(CfgFrame, AddressPanelVisibilitySetsTheAddress) {
  TCfgFrame frame;
  frame.SetKRTAddress(9);
  // The panel is visible from the start, yet this call still resets 9 to 0. Setting the visibility
  // therefore has to act even when the state stays the same; hiding it then sets address 1.
  frame.SetKRTAddrVisible(true);
  EXPECT_EQ(frame.KRTAddress(), 0);
  frame.SetKRTAddrVisible(false);
  EXPECT_FALSE(frame.KRTAddrVisible());
  EXPECT_EQ(frame.KRTAddress(), 1);
}

TEST(CfgFrame, ConnectionTypeSwitchesThePage) {
  TCfgFrame frame;
  int changes = 0;
  frame.OnChange = [&] { ++changes; };
  frame.SetConnType(ConnTypeTCPIP);
  EXPECT_EQ(frame.PageIndex(), 1);
  // Asks for at least one notification, not an exact count, so a page switch may report several
  // changes.
  EXPECT_GT(changes, 0);
  frame.SetConnType(ConnTypeSerial);
  EXPECT_EQ(frame.PageIndex(), 0);
  EXPECT_EQ(frame.ConnType(), ConnTypeSerial);
}

// Traced for "b:1, a:1, B:1,,": the empty entry goes, "B:1" goes as a double of "b:1" because case
// is ignored, and sorting gives "a:1,b:1". When nothing is left, the default entry takes its
// place, so the result is not empty.
TEST(CfgFrame, ValidatesHostPortLists) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"b:1, a:1, B:1,,", "a:1,b:1"},
      {"", "localhost:1001"},
      {" , ,", "localhost:1001"},
      {"Z:1,a:1", "a:1,Z:1"},
      {"\"x y:1\"", "\"x y:1\""},
      // Doubles are dropped before trimming: an entry with blanks around it stays apart.
      {"\" a:1 \",a:1", "a:1,a:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(TCfgFrame::ValidateIPList(c.in), c.out) << c.in;
}

// The list is sorted without regard to case, so "A:1" comes before "b:2". Replacing it leaves
// typed text alone; selecting a row is what overwrites the text.
TEST(CfgFrame, ListKeepsItsOrderAndTheTextStays) {
  TCfgFrame frame;
  frame.SetIPText("typed:1");
  frame.SetIPList({"b:2", "A:1", "c:3"});
  EXPECT_EQ(frame.IPList(), (List{"A:1", "b:2", "c:3"}));
  EXPECT_EQ(frame.IPText(), "typed:1");
  frame.SelectIPItem(1);
  EXPECT_EQ(frame.IPText(), "b:2");
  // Index 3 is one past the last of three rows. It counts as no selection and clears the text as
  // well.
  frame.SelectIPItem(3);
  EXPECT_EQ(frame.IPText(), "");
  EXPECT_EQ(frame.IPItemIndex(), -1);
}

// Adding looks for an equal entry without regard to case: "A:1" finds "a:1", adds nothing, and the
// text takes the spelling of the list. With " b:2 " the entry is stored trimmed, but the text ends
// up empty with no row selected. Removing leaves the text as typed, whether or not an entry
// matched.
TEST(CfgFrame, AddAndRemoveButtons) {
  const struct {
    const char* name;
    List before;
    const char* text;
    bool add;
    List after;
    const char* textAfter;
    int selected;
  } cases[] = {
      {"add to an empty list", {}, "b:2", true, {"b:2"}, "b:2", 0},
      {"add sorted", {"a:1", "c:3"}, "b:2", true, {"a:1", "b:2", "c:3"}, "b:2", 1},
      {"add a case variant", {"a:1"}, "A:1", true, {"a:1"}, "a:1", 0},
      {"add with blanks", {"a:1"}, " b:2 ", true, {"a:1", "b:2"}, "", -1},
      {"add nothing", {"a:1"}, "", true, {"a:1"}, "", -1},
      {"remove without case", {"a:1", "b:2"}, "A:1", false, {"b:2"}, "A:1", -1},
      {"remove what is absent", {"a:1"}, "x:9", false, {"a:1"}, "x:9", -1},
  };
  for (const auto& c : cases) {
    TCfgFrame frame;
    frame.SetIPList(c.before);
    frame.SetIPText(c.text);
    if (c.add) {
      frame.buttAddIPClick();
    } else {
      frame.buttRemoveIPClick();
    }
    EXPECT_EQ(frame.IPList(), c.after) << c.name;
    EXPECT_EQ(frame.IPText(), c.textAfter) << c.name;
    EXPECT_EQ(frame.IPItemIndex(), c.selected) << c.name;
  }
}

// Members are built in the order they are declared, so the folder exists before the path is
// formed, and the frame exists when the constructor body hands it the path. The frame's name
// becomes the prefix of the ini section, as in KRTCommsCfgFrame_IPLIST.
class CfgFrameWithIniFile : public ::testing::Test {
 protected:
  CfgFrameWithIniFile() { frame.SetIniFile(path); }
  IniDocument Ini() const { return LoadIniFile(path); }

  QTemporaryDir dir;
  std::string path = dir.filePath(QStringLiteral("frame.ini")).toStdString();
  TCfgFrame frame{"KRTCommsCfgFrame"};
};

TEST_F(CfgFrameWithIniFile, AddingWritesTheListRemovingDoesNot) {
  frame.SetIPList({"a:1"});
  frame.SetIPText("b:2");
  frame.buttAddIPClick();
  EXPECT_EQ(Ini().Value("KRTCommsCfgFrame_IPLIST", "IPS"), "a:1,b:2");
  // SELECTED holds the zero-based row of the added entry in the sorted list: "b:2" is row 1.
  EXPECT_EQ(Ini().Value("KRTCommsCfgFrame_IPLIST", "SELECTED"), "1");

  const std::string before = Ini().Text();
  frame.SetIPText("a:1");
  frame.buttRemoveIPClick();
  EXPECT_EQ(frame.IPList(), List{"b:2"});
  // Compares the whole file text, so any write by the remove button would show, even one to
  // another key.
  EXPECT_EQ(Ini().Text(), before);
}

// SELECTED counts rows after sorting: "c:3,a:1,b:2" with 2 picks "c:3", not "b:2". A negative
// index is raised to 0, one past the end selects nothing and empties the text, and a file without
// the keys gives the default entry.
TEST_F(CfgFrameWithIniFile, SwitchingToTCPIPReloadsTheList) {
  const struct {
    const char* ips;
    const char* selected;
    List list;
    const char* text;
  } cases[] = {
      {"c:3,a:1,b:2", "2", {"a:1", "b:2", "c:3"}, "c:3"},
      {"a:1", "-4", {"a:1"}, "a:1"},
      {"a:1,b:2", "9", {"a:1", "b:2"}, ""},
      {nullptr, nullptr, {"localhost:1001"}, "localhost:1001"},
  };
  for (const auto& c : cases) {
    IniDocument ini;
    if (c.ips != nullptr) ini.WriteString("KRTCommsCfgFrame_IPLIST", "IPS", c.ips);
    if (c.selected != nullptr) ini.WriteString("KRTCommsCfgFrame_IPLIST", "SELECTED", c.selected);
    std::string error;
    ASSERT_TRUE(SaveIniFile(path, ini, error)) << error;
    // Goes back to the serial page first, since the list is reloaded on a change to TCP/IP and not
    // when that type is set again.
    frame.SetConnType(ConnTypeSerial);
    frame.SetIPText("typed:1");
    frame.SetConnType(ConnTypeTCPIP);
    EXPECT_EQ(frame.IPList(), c.list) << (c.ips ? c.ips : "no file");
    EXPECT_EQ(frame.IPText(), c.text) << (c.ips ? c.ips : "no file");
  }
}

// A reload would replace "kept:1" with an entry of the list, so the surviving text shows that the
// second call did nothing.
TEST_F(CfgFrameWithIniFile, WritingTheSameConnectionTypeIsNoClick) {
  frame.SetConnType(ConnTypeTCPIP);
  frame.SetIPText("kept:1");
  frame.SetConnType(ConnTypeTCPIP);
  EXPECT_EQ(frame.IPText(), "kept:1");
}

TEST(CfgFrame, EnabledIsTheFramesOwnState) {
  TCfgFrame frame;
  int changes = 0;
  frame.OnChange = [&] { ++changes; };
  frame.SetEnabled(false);
  EXPECT_FALSE(frame.Enabled());
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace kalvoro
