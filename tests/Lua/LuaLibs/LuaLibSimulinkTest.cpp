// The simulink library: the record's layout after config, the type-list errors, the
// step functions against a peer process for thousands of steps, time-outs, and a
// record that the peer damaged.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibSimulink.h"
#include "Lua/LuaLibs/SimulinkGlue.h"
#include "common/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace SimulinkGlue;

namespace {

// Names the objects of this test process apart from every other test run.
std::string TestBaseName() {
  // Built once, so every test in this process works with the same object names.
  static const std::string name = "velaSimulinkTest" + std::to_string(::getpid());
  ::setenv("VELA_SIMULINK_NAME", name.c_str(), 1);
  return name;
}

// Gives each test its own Lua state with the library loaded, plus a second mapping of the same
// shared record. Through that mapping a test reads what the library wrote and writes what the peer
// would have written.
class SimulinkTest : public ::testing::Test {
protected:
  // Members are initialised in the order of their declaration, so base comes first and its
  // initialiser sets VELA_SIMULINK_NAME before the Lua state and the library exist. Moving base
  // below lua would break that.
  SimulinkTest() : base(TestBaseName()), lua("Simulink test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSimulink, true);
    // simulink is assigned as a global on purpose: the later chunks run through separate Eval
    // calls and could not see a local.
    Eval(R"(
      simulink = require 'simulink')" + LuaErrFunction + R"(
      return 0)");
    // Without O_CREAT this opens only a record that already exists, so it has to follow the
    // loading of the library. If it fails, fd is negative and view ends up null, which the tests
    // that use the record assert on first.
    fd = ::shm_open(RecordName(base, ::geteuid()).c_str(), O_RDWR, 0);
    void* mapped = fd >= 0 ? ::mmap(nullptr, RecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    view = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
  }
  ~SimulinkTest() override {
    if (view) ::munmap(view, RecordSize);
    if (fd >= 0) ::close(fd);
  }

  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  // Counts in 32-bit words from the start of the area, the same unit as the table and data indices
  // in the header. Word(1) is therefore the first word of a table whose index is 1.
  uint32_t Word(uint32_t index) const { return ReadWord(view, AreaOffset + 4 * index); }
  // Signals the pong event the way the peer does.
  void PostPong() {
    // Opens the existing semaphore without creating one. A failed ASSERT leaves only this helper,
    // not the calling test.
    sem_t* pong = ::sem_open(PongName(base, ::geteuid()).c_str(), 0);
    ASSERT_NE(pong, SEM_FAILED);
    ::sem_post(pong);
    ::sem_close(pong);
  }

  std::string base;
  TScopedServices services;
  TLua lua;
  int fd = -1;
  uint8_t* view = nullptr;
};

}  // namespace

TEST_F(SimulinkTest, TheRecordIsCreatedZeroedWithTheMagicWordAndOnlyForItsUser) {
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(ReadWord(view, OffsetMagic), Magic);
  // The raw bytes pin down the order in memory, low byte first, which comparing two values through
  // ReadWord would not show.
  EXPECT_EQ(view[0], 0x65);
  EXPECT_EQ(view[3], 0x47);
  EXPECT_EQ(ReadWord(view, OffsetControl), 0u);
  struct stat info{};
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(RecordSize));
  // The mask 077 picks the permission bits of group and others; all of them must be off.
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(SimulinkTest, ConfigWritesTheTablesAndTheDataIndices) {
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Eval("return err(simulink.config, 'DOUBLE,SINGLE[3]', 'BOOLEAN', 2.5)"), "no error");
  EXPECT_EQ(Word(0), 200u);
  EXPECT_EQ(ReadWord(view, OffsetInputTable), 1u);
  // Inputs: 2, (1, 0), (3, 1); outputs right after: 1, (1, 8).
  const uint32_t expected[] = {2, 1, 0, 3, 1, 1, 1, 8};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Word(1 + i), expected[i]) << i;
  EXPECT_EQ(ReadWord(view, OffsetOutputTable), 6u);
  EXPECT_EQ(ReadWord(view, OffsetInputData), 9u);
  // 3 x 4 bytes further.
  EXPECT_EQ(ReadWord(view, OffsetOutputData), 21u);
  // The number is stored as the bit pattern of a float. 2.5 has an exact float form, so comparing
  // for equality is sound.
  float number = 0;
  const uint32_t bits = ReadWord(view, OffsetNumber);
  std::memcpy(&number, &bits, 4);
  EXPECT_EQ(number, 2.5f);
  EXPECT_EQ(ReadWord(view, OffsetMagic), Magic);
  // Names match by their start, short names too; a count of 0 is written as 1.
  EXPECT_EQ(Eval("return err(simulink.config, 'DOU,I16[0],U8,B', 'INT')"), "no error");
  // Four inputs with the codes 0, 4, 3 and 8, then one output. 'INT' is the start of several names
  // and yields code 2, not the 4 of I16. The I16[0] port shows a count of 1.
  const uint32_t prefixed[] = {4, 1, 0, 1, 4, 1, 3, 1, 8, 1, 1, 2};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Word(1 + i), prefixed[i]) << i;
  // An empty list has no ports; a third argument that is no number counts as 0.
  EXPECT_EQ(Eval("return err(simulink.config, '', 'B', 'x')"), "no error");
  // With no inputs the input table is the single word 0, so the output table follows at once at
  // index 2 with its count of 1.
  EXPECT_EQ(Word(1), 0u);
  EXPECT_EQ(Word(2), 1u);
  EXPECT_EQ(ReadWord(view, OffsetNumber), 0u);
  EXPECT_EQ(Eval("return select('#', simulink.input())"), "0");
}

// Scalar inputs without a count would put the output data onto the input data; the
// output data start after what the inputs really take.
TEST_F(SimulinkTest, OutputDataNeverOverlapTheInputData) {
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Eval("return err(simulink.config, 'DOUBLE,DOUBLE,INT8', 'DOUBLE')"), "no error");
  const uint32_t inputData = ReadWord(view, OffsetInputData);
  // Each DOUBLE takes two words and the INT8 a whole word: 2 + 2 + 1 = 5.
  EXPECT_EQ(ReadWord(view, OffsetOutputData), inputData + 5);
}

TEST_F(SimulinkTest, ConfigRefusesBadTypeLists) {
  // Positions count from 1, so the empty entry after the comma in "DOUBLE," is number 2. Names are
  // case-sensitive, and syntax errors carry no position. The last row spreads the excess over both
  // lists, 60000 words each.
  const struct {
    const char* Inputs;
    const char* Outputs;
    const char* Message;
  } cases[] = {
      {"DOUBLE,", "DOUBLE", "Unknown data type for input at 2"},
      {"DOUBLE,FLOAT", "DOUBLE", "Unknown data type for input at 2"},
      {"double", "DOUBLE", "Unknown data type for input at 1"},
      {"INT16[x]", "DOUBLE", "Syntax error for input"},
      {"INT16[3", "DOUBLE", "Syntax error for input"},
      {"DOUBLE", "SINGLE[2],X", "Unknown data type for output at 2"},
      {"DOUBLE", "B[2 ]", "Syntax error for output"},
      {"DOUBLE[70000]", "DOUBLE", "The port lists do not fit into the shared record"},
      {"DOUBLE[30000]", "DOUBLE[30000]", "The port lists do not fit into the shared record"},
  };
  for (const auto& c : cases) {
    // The lists are pasted into single-quoted Lua strings, so a row must not contain a quote
    // itself.
    EXPECT_EQ(Eval(std::string("return err(simulink.config, '") + c.Inputs + "', '" + c.Outputs + "')"),
              std::string("[sys.stopOnError == true]\n") + c.Message)
        << c.Inputs << " / " << c.Outputs;
  }
  // Clears the flag straight in the registry, after which a refused list returns nil and the
  // message instead of raising. The state belongs to this test alone, so nothing has to be
  // restored.
  lua_pushboolean(lua.State(), 0);
  lua_setfield(lua.State(), LUA_REGISTRYINDEX, "stopOnError");
  EXPECT_EQ(Eval("local r, e = simulink.config('INT16[x]', 'D') return tostring(r) .. '|' .. e"),
            "nil|Syntax error for input");
  // A wrong argument count is still raised with the flag off, and its text lacks the stopOnError
  // prefix.
  EXPECT_EQ(Eval("return err(simulink.config, 'D')"), "Got 1 arguments expected 2 to 3 (J.)");
}

TEST_F(SimulinkTest, OutputChecksItsArguments) {
  // One scalar pin and one vector pin of 3 elements, so that both kinds of argument get checked.
  Eval("simulink.config('D', 'DOUBLE,SINGLE[3]') return 0");
  EXPECT_EQ(Eval("return err(simulink.output, 1)"), "Got 1 arguments expected 2 (true|E.{V|T})");
  EXPECT_EQ(Eval("return err(simulink.output, 1, 2)"),
            "[sys.stopOnError == true]\nOutput pin 2 is a vector. Parameter 2 must be a table with minimum 3 elements");
  // These two ask only that the call fails, not for a certain text. A table longer than the pin,
  // as in the last call, is accepted.
  EXPECT_NE(Eval("return err(simulink.output, 1, {1, 2})"), "no error");
  EXPECT_NE(Eval("return err(simulink.output, 'x', {1, 2, 3})"), "no error");
  EXPECT_EQ(Eval("return tostring(simulink.output(1.5, {1, 2, 3, 4}))"), "true");
}

TEST_F(SimulinkTest, InputGivesScalarsTablesAndEachTypesValue) {
  ASSERT_NE(view, nullptr);
  // A count of 1 still gives a plain number: DOUBLE[1] arrives as a scalar, while SINGLE[2]
  // arrives as a table.
  Eval("simulink.config('DOUBLE[1],SINGLE[2],INT8,UINT8,INT16,UINT16,INT32,UINT32,BOOLEAN', 'D') return 0");
  TLayout layout;
  // A null result means that the layout was read without complaint. The offsets it fills in are
  // bytes from the start of the record.
  ASSERT_EQ(ReadLayout(view, RecordSize, layout), nullptr);
  const double value = -2.5;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  // A double lies in two words, the low half first.
  WriteWord(view, layout.Inputs[0].Offset, static_cast<uint32_t>(bits));
  WriteWord(view, layout.Inputs[0].Offset + 4, static_cast<uint32_t>(bits >> 32));
  const float single = 0.5f;
  uint32_t singleBits = 0;
  std::memcpy(&singleBits, &single, 4);
  // Only the second element is written; the first stays zero and is read as 0.0.
  WriteWord(view, layout.Inputs[1].Offset + 4, singleBits);
  // One pattern for six integer types shows the width and sign of each: the low byte 0x80 is -128
  // as INT8 and 128 as UINT8, the low half 0xFF80 is 65408 as UINT16, and the full word is
  // 4294967168 as UINT32.
  for (std::size_t i = 2; i < 8; ++i) WriteWord(view, layout.Inputs[i].Offset, 0xFFFFFF80u);
  // A BOOLEAN is true for a value other than 1 as well.
  WriteWord(view, layout.Inputs[8].Offset, 7);
  EXPECT_EQ(Eval("local t = table.pack(simulink.input()) "
                 "return t.n .. ' ' .. t[1] .. ' ' .. type(t[2]) .. ' ' .. t[2][1] .. ' ' .. t[2][2] .. ' ' .. "
                 "t[3] .. ' ' .. t[4] .. ' ' .. t[5] .. ' ' .. t[6] .. ' ' .. t[7] .. ' ' .. t[8] .. ' ' .. "
                 "tostring(t[9])"),
            "9 -2.5 table 0.0 0.5 -128 128 -128 65408 -128 4294967168 true");
}

TEST_F(SimulinkTest, RecvPongTimesOutOrReportsAStoppedModel) {
  ASSERT_NE(view, nullptr);
  Eval("simulink.config('D', 'D') return 0");
  EXPECT_EQ(Eval("return err(simulink.recvPong, 0.05)"),
            "[sys.stopOnError == true]\nWait for pong event timeout after 0.050000 seconds");
  // The semaphore keeps the post until somebody waits, so one thread can signal first and receive
  // afterwards. The control word is still 0, hence the answer that the model has stopped.
  PostPong();
  EXPECT_EQ(Eval("return err(simulink.recvPong, 1)"), "[sys.stopOnError == true]\nSimulink model has stopped");
  // The test now plays the peer and marks the model as running, which turns the same pong into a
  // success.
  WriteWord(view, OffsetControl, RunningBit);
  PostPong();
  EXPECT_EQ(Eval("return tostring(simulink.recvPong(1))"), "true");
  EXPECT_EQ(Eval("return tostring(simulink.isSimulationRunning())"), "true");
  Eval("simulink.stopSimualtion() return 0");
  // The stop request is added to the control word and must leave the running bit as it was.
  EXPECT_EQ(ReadWord(view, OffsetControl), RunningBit | StopRequestBit);
}

TEST_F(SimulinkTest, ADamagedRecordIsRefusedNotFollowed) {
  ASSERT_NE(view, nullptr);
  // In area words: input count at 1, the input pairs at 2 to 5, output count at 6, the output pair
  // at 7 and 8. So byte 12 of the area is the type code of the first input, and data index 2 falls
  // into the tables.
  Eval("simulink.config('D,D', 'D[3]') return 0");
  const struct {
    std::size_t Offset;
    uint32_t Value;
  } damages[] = {
      {OffsetInputTable, 70000},           // table index beyond the area
      {AreaOffset + 4, 0x7FFFFFFF},        // input count beyond the area
      {AreaOffset + 12, 9},                // unknown type code
      {AreaOffset + 4 * 7, 0xFFFFFFF0},    // element count of the output vector
      {OffsetOutputData, 65535},           // output data running off the end
      {OffsetOutputData, 2},               // output data over the tables
  };
  for (const auto& d : damages) {
    // Each damage is undone at the end of its round, so every row is tested alone.
    const uint32_t saved = ReadWord(view, d.Offset);
    WriteWord(view, d.Offset, d.Value);
    // rfind with position 0 tests only the start of the text, as the details after the colon
    // differ by damage. Both calls must refuse each row, even when the damage concerns the other
    // direction.
    EXPECT_EQ(Eval("return err(simulink.input)").rfind("[sys.stopOnError == true]\nThe shared record is damaged: ", 0),
              0u)
        << d.Offset;
    EXPECT_EQ(Eval("return err(simulink.output, 1, {1, 2, 3})")
                  .rfind("[sys.stopOnError == true]\nThe shared record is damaged: ", 0),
              0u)
        << d.Offset;
    WriteWord(view, d.Offset, saved);
  }
  // With all values put back the record works again, so the refusals left nothing behind.
  EXPECT_EQ(Eval("return select('#', simulink.input())"), "2");
  // Without tables (no config, or one that failed) there are no ports to use.
  WriteWord(view, OffsetMagic, 0);
  EXPECT_EQ(Eval("return err(simulink.input)"), "[sys.stopOnError == true]\nNo ports: config was not called or failed");
  Eval("simulink.config('D', 'D') return 0");
  // A failed config also takes away the ports of the successful one before it.
  EXPECT_EQ(Eval("return err(simulink.config, 'X', 'D')"), "[sys.stopOnError == true]\nUnknown data type for input at 1");
  EXPECT_EQ(Eval("return err(simulink.output, 1)"),
            "[sys.stopOnError == true]\nNo ports: config was not called or failed");
}

TEST_F(SimulinkTest, APeerProcessExchangesThousandsOfStepsWithoutLosingOne) {
  QProcess peer;
  // Passes the peer's error output on to the test's own, where it helps to explain a failure.
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(QStringLiteral(VELA_SIMULINK_PEER), {QString::fromStdString(base), QStringLiteral("3000")});
  ASSERT_TRUE(peer.waitForStarted(10000));
  EXPECT_EQ(Eval("return err(simulink.config, 'DOUBLE,INT32[2],BOOLEAN', 'DOUBLE,INT16[2]')"), "no error");
  // The peer marks the model running once it has found the tables; until then the
  // short waits for pong time out, which with stopOnError off only returns nil.
  lua_pushboolean(lua.State(), 0);
  lua_setfield(lua.State(), LUA_REGISTRYINDEX, "stopOnError");
  // Waits at most about 2000 x 5 ms for the peer. Then each step writes the outputs before the
  // ping and reads the inputs only after the pong. At s = 4 it sends 2.0 and {4, -4} and expects
  // 1.0, {8, 12}, true and step count 4; these values are exact, so a stale or skipped step shows.
  // One ping beyond the peer's 3000 steps must find the model stopped.
  EXPECT_EQ(Eval(R"(
      for i = 1, 2000 do
        if simulink.isSimulationRunning() then break end
        simulink.recvPong(0.005)
      end
      if not simulink.isSimulationRunning() then return 'peer never started' end
      for s = 1, 3000 do
        assert(simulink.output(s * 0.5, {s, -s}))
        simulink.sendPing()
        local ok, e = simulink.recvPong(20)
        if not ok then return 'step ' .. s .. ': ' .. e end
        local d, t, b = simulink.input()
        if d ~= s * 0.25 or t[1] ~= 2 * s or t[2] ~= 3 * s or b ~= (s % 2 == 0) or
           simulink.getSimulationSteps() ~= s then
          return 'lost step ' .. s
        end
      end
      if math.abs(simulink.getSampleTime() - 0.01) > 1e-6 then return 'sample time' end
      simulink.output(0, {0, 0})
      simulink.sendPing()
      local ok, e = simulink.recvPong(20)
      return tostring(ok) .. ' ' .. e)"),
            "nil Simulink model has stopped");
  ASSERT_TRUE(peer.waitForFinished(30000));
  // A crash and a failure code are told apart, since the exit code means something only after a
  // normal exit.
  EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(peer.exitCode(), 0);
}
