// The diagram frame's script state on avatar sources and pin tables from files: the
// first byte chooses whether the rest is a whole avatar source or the pin table its
// onGetPinInfos returns. Attaching, gathering the block infos, building the wires,
// drawing (without a canvas) and asking for the handles must end without a crash,
// within the state's limits.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(diagram_avatar DEPS FramesDiagram)
#include "FuzzSupport.h"

#include "Avatar/Avatar.h"
#include "Frames/Diagram/BlockInfos.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Wires/WirePool.h"

#include <exception>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const bool pinTable = input.Byte() & 1;
  const std::string text = input.Rest();
  const TUUID uuid("9dfab09a-0c06-489f-9497-6d1b74e6b454");
  TAvatarPool pool("ShowSubSystem");
  pool.Add(new TAvatar(TRect{20, 40, 71, 91}, uuid));
  TDraw draw;
  TDiagramScript::TLimits limits;
  limits.Steps = 200000;
  limits.Seconds = 1.0;
  limits.Memory = 64u << 20;
  try {
    TDiagramScript script(&pool, &draw, std::string(), limits);
    const std::string source =
        pinTable ? "{name = 'fuzz', onDraw = function(self) end, onGetPinInfos = function(self) return " + text +
                       "\nend}"
                 : text;
    std::string message;
    script.Attach(uuid, source, message);
    TBlockInfos infos;
    std::vector<TDiagramScript::TFailure> failures;
    script.ReadBlockInfos(infos, failures);
    TWirePool wires;
    infos.BuildWires(wires);
    infos.PinAt(20, 60);
    script.DragInfo(uuid);
    script.Draw();
  } catch (const std::exception&) {
    // A failing state is shown by the frame and discarded; nothing to check here.
  }
  return 0;
}
