#pragma once
// TDialogClassDifferent: shown before a wire joins an output pin to an input pin whose
// classes differ (at least one of them set, such as "SI.m"). It explains the case and
// draws the two classes as badges coloured by ClassColor. When both classes are set the
// connection can only be cancelled ("&Accept" is hidden).
//
// GUI thread only.

#include "Frames/Diagram/DialogConnectionWarning.h"

#include <cstdint>
#include <string_view>

// The colour of a class text, the same on every run and machine: a hash of its bytes
// (each taken as a signed 8-bit value) with the lowest bit of each channel cleared.
// 0x00BBGGRR.
std::uint32_t ClassColor(std::string_view className);

class TDialogClassDifferent : public TDialogConnectionWarning {
  Q_OBJECT

public:
  TDialogClassDifferent(QWidget* owner, const std::string& inputName, const std::string& inputClass,
                        const std::string& outputName, const std::string& outputClass);

  // The explanation for the two classes (empty when both are empty).
  static QString WarningText(const std::string& inputClass, const std::string& outputClass);

protected:
  void PaintPicture(QPainter& painter, int w) const override;

private:
  std::string FInputClass;
  std::string FOutputClass;
};

// Shows the warning modally; true when the user accepted the connection.
bool ConfirmClassDifferent(QWidget* owner, const std::string& inputName, const std::string& inputClass,
                           const std::string& outputName, const std::string& outputClass);
