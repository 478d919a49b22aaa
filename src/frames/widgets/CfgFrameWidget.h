#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace kalvoro {

class TCfgFrame;

// Shows a connection settings frame and hands the operator's changes to it. Holds no rules of
// its own. Controls carry their names as object names (rgConnType, cboxSorosPort, ...).
class CfgFrameWidget : public QWidget {
 public:
  // The size the controls are placed for; when the frame is wider, the serial page's labels and
  // lists, the list buttons and the address label and field keep their distance to the right
  // edge and the host:port field stretches.
  static constexpr int kDesignWidth = 242;
  static constexpr int kDesignHeight = 179;

  explicit CfgFrameWidget(TCfgFrame& frame, QWidget* parent = nullptr);
  ~CfgFrameWidget() override;

  // Controls that grew, or labels that moved left, so that their caption is not cut.
  const std::vector<std::string>& Grown() const { return FGrown; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Build();
  void Connect();
  void Place();
  // Puts a label left of the list it names when its text would run under the list.
  void FitLabelBefore(QLabel& label, int x, int y, const QWidget& list);
  void Refresh();

  TCfgFrame& FFrame;
  std::vector<std::string> FGrown;
  QFrame* Panel1 = nullptr;
  QGroupBox* rgConnType = nullptr;
  QButtonGroup* FConnTypeButtons = nullptr;
  QStackedWidget* pcConnType = nullptr;
  QWidget* tsSoros = nullptr;
  QWidget* tsTCPIP = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* cboxSorosPort = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* cboxBaudrate = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* edIPAddress = nullptr;
  QPushButton* buttAddIP = nullptr;
  QPushButton* buttRemoveIP = nullptr;
  QFrame* KRTAddrPanel = nullptr;
  QLabel* Label4 = nullptr;
  QSpinBox* edKRTAddress = nullptr;
};

}  // namespace kalvoro
