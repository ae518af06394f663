// A model with a table-read block made by the block factory runs headless: its rows
// reach the next block one per step, and the run ends when the table is used up.
#include "RunTestSupport.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/TableRead.h"
#include "Model/Model.h"
#include "Model/RunnableModel.h"
#include "common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class TableReadRun : public TRunModelTest {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    TRunModelTest::SetUp();
  }
  void TearDown() override {
    TRunModelTest::TearDown();
    BlockFactory::Register(TBlockTableRead::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
  }

  // The table block "Table1" on the given file and output type, its pins from the header.
  TBlockTableRead& AddTable(const std::string& csv, int outputType) {
    const QString path = Project + "/table.csv";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(csv.data(), qint64(csv.size()));
    file.close();
    std::unique_ptr<TBlock> made = TModel::CreateBlock("TableRead", "Table1");
    auto* table = dynamic_cast<TBlockTableRead*>(made.get());
    EXPECT_NE(table, nullptr);
    Model.GetBlockPool()->Add(std::move(made));
    table->SetFile(path);
    table->SetOutputType(outputType);
    table->UpdateOutputPins(table->ReadTable(0, ';', {}), ';');
    return *table;
  }
  // A block that prints what it gets and collects it into the token "seen".
  void AddPrinter(std::initializer_list<const char*> inputs, const std::string& show) {
    auto printer = std::make_unique<TRunBlock>("printer");
    printer->Module = "local seen = {}\n"
                      "return {start = function() end,\n"
                      "  step = function(a, b) local v = " + show + " print(v) seen[#seen + 1] = v end,\n"
                      "  stop = function() token.set('seen', table.concat(seen, ',')) end}\n";
    for (const char* input : inputs) printer->In(input);
    Model.GetBlockPool()->Add(std::move(printer));
  }
  void RunToEnd() {
    Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    Model.Start(RunFolder);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(Model.HasError()) << Model.StateText();
  }

  TScopedServices Services;
};

}  // namespace

TEST_F(TableReadRun, EachColumnReachesThePrinterOneRowPerStepAndTheEndOfTheTableEndsTheRun) {
  TBlockTableRead& table = AddTable("Time s;Value\n1;10\n2;20.5\n3;30\n", 0);
  ASSERT_EQ(table.Outputs().Count(), 2);
  table.Outputs().GetPin(0)->SetSignal("t", TPin::SlotSignal);
  table.Outputs().GetPin(1)->SetSignal("v", TPin::SlotSignal);
  AddPrinter({"t", "v"}, "a .. ':' .. b");
  RunToEnd();
  EXPECT_EQ(Tokens.Get("seen"), "1.0:10.0,2.0:20.5,3.0:30.0");
  EXPECT_EQ(Tokens.Get("sim.finish.block"), "Table1");
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End of table reached (table has 3 rows)");
}

TEST_F(TableReadRun, TheWholeTableReachesThePrinterAsOneArrayEveryStep) {
  TBlockTableRead& table = AddTable("1;2\n3;4\n", 2);
  ASSERT_EQ(table.Outputs().Count(), 1);
  table.Outputs().GetPin(0)->SetSignal("m", TPin::SlotSignal);
  AddPrinter({"m"}, "#a .. '/' .. a[2][1]");
  RunToEnd();
  // Nothing ends the run but its end time.
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  EXPECT_EQ(Tokens.Get("seen").substr(0, 12), "2/3.0,2/3.0,");
}
