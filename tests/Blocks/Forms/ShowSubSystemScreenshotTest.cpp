// Control images of the diagram windows under Xvfb: the sample's top level in its
// sub-system window, a nested sub-system made by "paste as sub-system", and a diagram
// window on the sample's level. Offscreen they still check that the diagram was drawn.
#include "Avatar/Avatar.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/ShowDiagramFrm.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowDiagram.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/UUID.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Base/ModalAnswerer.h"
#include "SubSystemWindowSupport.h"
#include "common/ControlImage.h"

#include <QDialog>
#include <QImage>
#include <QInputDialog>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const TUUID GainUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454");
const TUUID IntegratorUUID("8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8");

// A pixel is dark when qGray, which weighs red, green and blue by 11, 16 and 5 parts of 32, gives
// less than 60. Pure blue (255 * 5 / 32 = 39) counts as dark, pure red (87) does not.
int DarkPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 60) ++n;
  return n;
}

// The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
// function returning an image can't do. After a failed check the picture is still taken.
QImage Shoot(TFormBase* window, TFrameDiagram* frame) {
  window->resize(1000, 420);
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  // The tick is called by hand on a stopped timer, so the update doesn't depend on when the event
  // loop would deliver it.
  frame->Timer()->stop();
  frame->TimerTimer();
  QTest::qWait(50);  // a short settle for late paints before the picture
  EXPECT_TRUE(frame->HasScript());
  // Only the paint box is grabbed for the count, so dark button text around the diagram can't make
  // an empty diagram pass.
  EXPECT_GT(DarkPixels(frame->PaintBox()->grab().toImage()), 200);
  return window->grab().toImage();
}

TEST(FormShowSubSystemScreenshot, TheSamplesTopLevelInItsWindow) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TFormShowSubSystem* window = sample.OpenTop();
  ASSERT_NE(window, nullptr);
  sample.Top()->GetAvatarPool()->FindByUUID(GainUUID)->SetSelected(true);
  SaveControlImage(Shoot(window, window->Frame()));
}

TEST(FormShowSubSystemNestedScreenshot, ANestedSubSystemWithItsPins) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TFormShowSubSystem* top = sample.OpenTop();
  ASSERT_NE(top, nullptr);
  top->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  top->Frame()->TimerTimer();
  sample.Top()->GetAvatarPool()->FindByUUID(GainUUID)->SetSelected(true);
  sample.Top()->GetAvatarPool()->FindByUUID(IntegratorUUID)->SetSelected(true);
  top->Frame()->Cut();
  // The answerer has to exist before PasteAsSubSystem, which asks for the name in a modal dialog
  // and would otherwise wait for a user. "Filter" is also the name the new block is looked up by
  // below.
  TScopedModalAnswerer answer([](QDialog& dialog) {
    if (auto* query = qobject_cast<QInputDialog*>(&dialog)) query->setTextValue(QStringLiteral("Filter"));
    dialog.accept();
    return true;
  });
  top->Frame()->PasteAsSubSystem();
  auto* nested = dynamic_cast<TBlockShowSubSystem*>(sample.Top()->GetNestedBlockPool()->FindByName("Filter"));
  ASSERT_NE(nested, nullptr);
  auto* window = dynamic_cast<TFormShowSubSystem*>(nested->GetForm());
  ASSERT_NE(window, nullptr);
  top->hide();
  SaveControlImage(Shoot(window, window->Frame()));
}

TEST(FormShowDiagramScreenshot, ADiagramOfTheSamplesLevel) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TBlockPool* level = sample.Top()->GetNestedBlockPool();
  auto diagram = std::make_unique<TBlockShowDiagram>("overview");
  // The raw pointer is taken before the move, since the unique_ptr is empty once the level owns
  // the block.
  TBlockShowDiagram* block = diagram.get();
  level->Add(std::move(diagram));
  // The diagram shows the gain and the integrator of its level.
  block->GetAvatarPool()->Add(new TAvatar(TRect{40, 40, 91, 91}, GainUUID));
  // Both rectangles are 51 by 51; this one lies 140 to the right of the gain and 40 lower.
  block->GetAvatarPool()->Add(new TAvatar(TRect{180, 80, 231, 131}, IntegratorUUID));
  block->ShowForm(false);
  auto* window = dynamic_cast<TFormShowDiagram*>(block->GetForm());
  ASSERT_NE(window, nullptr);
  SaveControlImage(Shoot(window, window->Frame()));
}

}  // namespace
