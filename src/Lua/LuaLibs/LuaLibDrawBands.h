#pragma once
// TDrawBands: paints a drawing of the draw library on several threads while the Lua
// code that makes it still runs.
//
// A host that paints a large picture with many small figures (the diagram frame's back
// image: a thousand avatars) binds the recording canvas of the bands to its drawing
// context instead of a painter. Every draw call then only notes the painter calls it
// would make, and as the notes come in, each band's thread plays them onto its own
// horizontal band of the image with a painter of its own: the Lua code runs once, the
// rasterising is shared out and overlaps with it. The picture is the one a single
// painter on the image would paint, pixel for pixel: the calls are played in their order
// with the same pens, brushes and fonts, and a band leaves out only figures that lie
// wholly outside its rows.
//
//   TDrawBands bands;                            // lives as long as the host
//   bands.Begin(image, [](QPainter& p) { ... }); // the background, painted per band
//   draw.SetCanvas(bands.Canvas());
//   ... call the Lua onDraw functions ...
//   draw.SetCanvas(nullptr);
//   bands.End();                                 // the image is complete
//
// Texts are laid out by each band's thread for its own font engines (glyph runs and
// font engines are not shared between threads); images and brushes are shared read-only.
// Begin, Canvas and End belong to the host's thread; the image must not be touched
// between Begin and End.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QImage;
class QPainter;
class TDrawCanvas;

class TDrawBands {
public:
  // bands: the number of bands and threads; 0 picks from the processors the process may
  // run on (half of them, 1 to 4).
  explicit TDrawBands(int bands = 0);
  ~TDrawBands();
  TDrawBands(const TDrawBands&) = delete;
  TDrawBands& operator=(const TDrawBands&) = delete;

  int Count() const;

  // Starts painting the image (a raster image that the host owns and keeps alive until
  // End): each band paints the background with a painter in the image's coordinates,
  // limited to the band, and then the recorded calls as they come.
  void Begin(QImage& image, std::function<void(QPainter&)> background);
  // The same for some rows alone, given as ranges top to bottom (excluded): the others
  // keep their pixels. The figures are rasterised in the image's coordinates, so those
  // rows come out as in a paint of the whole image.
  void Begin(QImage& image, std::function<void(QPainter&)> background, const std::vector<std::pair<int, int>>& rows);
  // The recording canvas, for TDraw::SetCanvas between Begin and End.
  TDrawCanvas* Canvas();
  // Waits until every band has painted every recorded call. Does nothing without Begin.
  void End();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
