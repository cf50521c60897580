// The go-to box: one field for a time or a picture number, prefilled, with the valid range
// above it. The field takes only what can become a time or a number, and a value outside the
// range is named below it at once, with OK unavailable.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace framebrowser {

class TGoToBox : public QDialog {
  Q_OBJECT
 public:
  // AProblemOf tells why a complete value cannot be gone to (empty when it can).
  TGoToBox(QWidget* AParent, const QString& ARange, const QString& AText,
           std::function<QString(const QString&)> AProblemOf);

  QString Text() const;
  QLineEdit* Field() const { return FField; }
  QLabel* Problem() const { return FProblem; }
  // Whether OK can be pressed for the text as it stands.
  bool CanAccept() const;

 private:
  void Check();

  QLineEdit* FField;
  QLabel* FProblem;
  QDialogButtonBox* FButtons;
  std::function<QString(const QString&)> FProblemOf;
};

}  // namespace framebrowser
