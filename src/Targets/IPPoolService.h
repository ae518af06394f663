#pragma once
// The IP pool's implementation of the service that lower libraries reach it through
// (Core/IPPoolService.h); the shell registers one at start-up.

#include "Core/IPPoolService.h"

class TIPPoolServiceTargets : public TIPPoolService {
public:
  void Add(const std::string& address, const std::string& group) override;
  void Write(const std::string& address, const std::string& key, const std::string& value) override;
  // Only addresses are offered: the drop-down lists the address texts the mask selects.
  void FillComboBox(QComboBox& box, const QString& mask) override;
  bool SelectAddress(QWidget* parent, QString& address) override;
};

// The IP pool window in browse mode.
void ShowIPPoolWindow(QWidget* parent);
