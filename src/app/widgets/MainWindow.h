#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvoro {

class CfgFrameWidget;
class TfMainForm;

// The program's one window: shows the main form's state and forwards the operator's clicks to
// it. Controls carry their names as object names (rgKRTMode, chbBroadcast, buttSetTime, ...).
class MainWindow : public QWidget {
 public:
  static constexpr int kClientWidth = 389;
  static constexpr int kClientHeight = 395;

  explicit MainWindow(TfMainForm& form);
  ~MainWindow() override;

  // Controls that grew (or labels that moved) so that their caption is not cut.
  std::vector<std::string> Grown() const;
  // The message box on screen, if any.
  QMessageBox* MessageBox() const { return FBox; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  void Place();
  void PlaceOnScreen();
  void Connect();
  void Refresh();
  void ShowNextMessage();

  TfMainForm& FForm;
  bool FShown = false;
  std::vector<std::string> FGrown;
  QPointer<QMessageBox> FBox;
  QFrame* Panel1 = nullptr;
  CfgFrameWidget* KRTCommsCfgFrame = nullptr;
  QGroupBox* rgKRTMode = nullptr;
  QButtonGroup* FKRTModeButtons = nullptr;
  QCheckBox* chbBroadcast = nullptr;
  QPushButton* buttSetTime = nullptr;
  QLabel* edTimeLabel = nullptr;
  QLineEdit* edTime = nullptr;
  QPushButton* buttGetTime = nullptr;
  QPushButton* buttExit = nullptr;
};

}  // namespace kalvoro
