/*
 * Gives BlockForms the creator functions of the chart and table windows, keyed by their blocks'
 * class names; each creator builds its window under the host's main window and casts the block to
 * the kind that window expects.
 */
#include "Blocks/Forms/BlockFormsRegistration.h"

#include "Blocks/BlockForms.h"
#include "Blocks/ChartShow.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/TableShowFrm.h"
#include "Blocks/TableShow.h"

namespace {

TFormBase* CreateChartShowForm(TBlock& block) {
  return new TFormChartShow(FormServices::Host().MainWindow(), dynamic_cast<TBlockChartShow*>(&block));
}

TFormBase* CreateTableShowForm(TBlock& block) {
  return new TFormTableShow(FormServices::Host().MainWindow(), dynamic_cast<TBlockTableShow*>(&block));
}

}  // namespace

void RegisterBlockForms() {
  BlockForms::Register(TBlockChartShow::ClassName, &CreateChartShowForm);
  BlockForms::Register(TBlockTableShow::ClassName, &CreateTableShowForm);
}
