#pragma once
// TDialogError: the modal window that shows a TError: the place that failed (source
// name and line), the message in a larger font, then each line that catchers added, in
// order, top-down in a scrolling area, closed with "Close".
//
// ShowLuaTextErrorDialog: the Lua error window of a stored file that failed to load as
// Lua (TDialogLuaError): the message and the source it came from, the file itself when
// it is a regular file.
//
// GUI thread only.

#include <QDialog>

#include <string>

class QLabel;
class TError;

class TDialogError : public QDialog {
  Q_OBJECT

public:
  TDialogError(QWidget* owner, const TError& error);
  // The labels top-down: position, message, added lines (tests).
  const QList<QLabel*>& Labels() const { return FLabels; }

private:
  QList<QLabel*> FLabels;
};

void ShowErrorDialog(const TError& error);
void ShowLuaTextErrorDialog(const QString& name, const std::string& message, const QString& sourceFile,
                            const std::string& sourceText);
