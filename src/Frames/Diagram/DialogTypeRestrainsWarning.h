#pragma once
// TDialogTypeRestrainsWarning: shown before a wire joins an output pin to an input pin
// that does not take every Lua type the output may emit. It explains the case and draws
// one row per type of either pin: types both take in green halos, types only the
// output emits with "Input rejects this data type!", types only the input takes with
// "This data type never occures". When the pins share no type at all the connection
// can only be cancelled ("&Accept" is hidden, the caption says "Datatype Error").
//
// GUI thread only.

#include "Frames/Diagram/DialogConnectionWarning.h"

#include <cstdint>

class TDialogTypeRestrainsWarning : public TDialogConnectionWarning {
  Q_OBJECT

public:
  TDialogTypeRestrainsWarning(QWidget* owner, const std::string& inputName, std::uint32_t inputTypes,
                              const std::string& outputName, std::uint32_t outputTypes);

  // The explanation for the two words (empty when they are equal).
  static QString WarningText(std::uint32_t inputTypes, std::uint32_t outputTypes);

protected:
  void PaintPicture(QPainter& painter, int w) const override;

private:
  std::uint32_t FInput;
  std::uint32_t FOutput;
};

// Shows the warning modally; true when the user accepted the connection.
bool ConfirmTypeRestrains(QWidget* owner, const std::string& inputName, std::uint32_t inputTypes,
                          const std::string& outputName, std::uint32_t outputTypes);
