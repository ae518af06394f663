#pragma once
// The wiki's markup and its renderer. A page is plain 8-bit text (UTF-8 here) that the
// renderer reads byte by byte, block by block, into the mini-HTML of the wiki window:
//   !, !!, !!!         headings (sizes 25, 20, 15)
//   # item             numbered list, restarting after any other line
//   * item             bullet list
//   --- ... ---        code block with numbered lines
//   ''b'' //i// __u__ ~~s~~ ^^sup^^ ,,sub,,  inline pairs
//   <<grey run>>, [[text|target]], [img[file]], \x (escape)
//
// Pages travel with projects, so they are outside input: every character the markup
// does not turn into a tag is written as text ("<", ">" and "&" as entities), so a page
// can neither inject HTML nor script. Link targets are copied into the href attribute
// escaped; the window decides what a click may do (IsPageName). Images load only from
// files inside the wiki folder.
//
// Any thread; no Qt widgets.

#include <string>
#include <vector>

class TWikiRenderer {
public:
  // folder: the wiki folder (UTF-8), used for image paths.
  explicit TWikiRenderer(std::string folder);

  // Renders a page: one entry per block, each the block's anchor line
  // (<ind x="960"><a href="#L">...</a><br>, L the block's 0-based first line) followed
  // by the block's HTML. CR LF is read as LF.
  std::vector<std::string> RenderPage(const std::string& text);

  // The pieces, on the text given to Start (for tests and the fuzzer).
  void Start(const std::string& text);
  bool AtEnd() const { return FChar == 0; }
  int Line() const { return FLine; }
  std::string ParseBlock();
  std::string ParseInline(char terminator);

private:
  void Step();
  std::string ParseCodeBlock();
  std::string ParseLink();
  std::string ParseImage();

  std::string FFolder;
  std::string FText;
  std::size_t FPosition = 0;  // 1-based; 0 before the first character
  char FChar = 0;             // 0 once the text is used up
  int FLine = 0;              // line feeds read so far
  int FDepth = 0;             // nesting of inline pairs
};


// A name the wiki takes as one of its pages: not empty, at most 200 bytes, no "/", "\",
// ":" or control characters, not beginning with ".". Everything else (addresses, paths)
// stays outside the wiki.
bool IsPageName(const std::string& name);

// The title of a missing page: every "_" a blank.
std::string PageTitle(const std::string& name);
