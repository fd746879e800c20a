#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string_view>

namespace torvane::shell {

// Says the page's sentences to a screen reader through the window's own accessible tree.
//
// WebKitGTK 2.50 raises no accessibility event when the text of a live region changes, and Orca 43
// reads nothing of a web page that the focus does not reach; what Orca does speak is an object of
// role notification that becomes showing. The announcer is such an object: a label over the web
// view, drawn fully transparent and passing every pointer event through, whose text is the last
// sentence said. Each sentence is hidden and shown anew, so each is heard once as it comes.
// Called on the main thread only.
class Announcer {
public:
    // The longest sentence said; a longer one is cut here, as a screen reader would not read a page
    // of text as one notice.
    static constexpr std::size_t kMaxSentenceBytes = 1000;

    Announcer() = default;
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // The widget to place in the window: `content` with the announcer over it.
    GtkWidget* wrap(GtkWidget* content);

    // Says `sentence` (UTF-8); an empty one says nothing.
    void announce(std::string_view sentence);

private:
    GtkWidget* label_ = nullptr;
};

}  // namespace torvane::shell
