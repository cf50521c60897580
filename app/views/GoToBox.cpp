/*
 * Builds the go-to dialog: a labelled field, an optional range label, a problem label and
 * OK/Cancel. The validator lets only keystrokes through that CheckGoToInput does not call invalid;
 * on every text change Check asks FProblemOf about a complete value and enables OK only when the
 * input is acceptable and has no problem.
 */
#include "GoToBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "GoToTarget.h"

namespace framebrowser {

namespace {

// Lets only text in that can still become a time or a picture number.
class TGoToValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& AInput, int& /*APosition*/) const override {
    switch (CheckGoToInput(AInput.toStdString())) {
      case TGoToInput::Acceptable:
        return Acceptable;
      case TGoToInput::Intermediate:
        return Intermediate;
      default:
        // Anything else is Invalid, so the field refuses the edit.
        return Invalid;
    }
  }
};

}  // namespace

TGoToBox::TGoToBox(QWidget* AParent, const QString& ARange, const QString& AText,
                   std::function<QString(const QString&)> AProblemOf)
    : QDialog(AParent), FProblemOf(std::move(AProblemOf)) {
  setWindowTitle("Go To");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Time (hh:mm:ss.mmm) or picture number:", this));
  if (!ARange.isEmpty()) layout->addWidget(new QLabel(ARange, this));
  FField = new QLineEdit(this);
  // Parented to the field, so it is deleted with it.
  FField->setValidator(new TGoToValidator(FField));
  FField->setText(AText);
  FField->selectAll();
  layout->addWidget(FField);
  FProblem = new QLabel(this);
  QPalette warning = FProblem->palette();
  warning.setColor(QPalette::WindowText, Qt::darkRed);
  FProblem->setPalette(warning);
  layout->addWidget(FProblem);
  FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(FButtons);
  connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(FField, &QLineEdit::textChanged, this, &TGoToBox::Check);
  // The prefilled text was set before the connection, so it is checked once here.
  Check();
}

QString TGoToBox::Text() const { return FField->text(); }

bool TGoToBox::CanAccept() const { return FButtons->button(QDialogButtonBox::Ok)->isEnabled(); }

void TGoToBox::Check() {
  // FProblemOf is asked only about complete input; partial input shows no problem, yet OK stays
  // disabled.
  const QString problem = FField->hasAcceptableInput() ? FProblemOf(FField->text()) : QString();
  FProblem->setText(problem);
  FProblem->setVisible(!problem.isEmpty());
  FButtons->button(QDialogButtonBox::Ok)
      ->setEnabled(FField->hasAcceptableInput() && problem.isEmpty());
}

}  // namespace framebrowser
