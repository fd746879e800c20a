#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <deque>
#include <string_view>

namespace torvane::shell {

// Says the page's sentences to a screen reader through the window's own accessible tree.
//
// WebKitGTK 2.50 raises no accessibility event when the text of a live region changes, and Orca 43
// reads nothing of a web page that the focus does not reach; what Orca does speak is an object of
// role notification that becomes showing. Each sentence is such an object of its own: a label over
// the web view, drawn fully transparent and passing every pointer event through, shown once. A
// screen reader reads an object when it gets to its event, which may be seconds later on a busy
// machine, so the last few labels are kept with their sentences rather than one label retold.
// Called on the main thread only.
class Announcer {
public:
    // The longest sentence said; a longer one is cut here, as a screen reader would not read a page
    // of text as one notice.
    static constexpr std::size_t kMaxSentenceBytes = 1000;

    Announcer() = default;
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // How many of the latest sentences stay in the tree for a screen reader that reads late.
    static constexpr std::size_t kSentencesKept = 4;

    // The widget to place in the window: `content` with the announcer over it.
    GtkWidget* wrap(GtkWidget* content);

    // Says `sentence` (UTF-8); an empty one says nothing.
    void announce(std::string_view sentence);

private:
    GtkWidget* overlay_ = nullptr;
    // The labels of the latest sentences, oldest first; the overlay owns them.
    std::deque<GtkWidget*> labels_;
};

}  // namespace torvane::shell
