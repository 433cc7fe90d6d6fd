// The frame of the web views of boards, mnotes boards and pools: the tags of
// a page answered from tables (the kind's own, then the ones its pages
// share), the answers the kinds share, a record's text as HTML, the text
// field of a write form, the lines of an index page, the page of all new
// records, and the www slot that takes a request to the kind's pages.
#pragma once

#include "messages/frame/area_view.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kavo {

struct INDEX;
struct WWWCONN;

// A tag of a page and its answer (for a condition 0 false, 1 true; else 0),
// given verb: the verb of the link or form it writes.
struct ViewTag {
    std::string_view name;
    int (*answer)(const AreaView& v, std::string_view verb);
    std::string_view verb = {};
};
using ViewTags = std::span<const ViewTag>;

// The pages of a kind: the tags each answers besides the shared ones.
struct ViewPages {
    std::string_view record_modes;                        // the modes that name one record
    void (*resolve)(AreaView& v, std::string_view param); // the record such a mode names
    ViewTags record;
    ViewTags index;
    ViewTags all_new;
    ViewTags write;
    ViewTags post;
};

// What a kind gives the frame. Mnotes boards, which answer their own modes,
// give only what the index lines and the shared answers ask for.
struct WebKind {
    // How its tag names compare.
    bool (*tag_is)(std::string_view name, std::string_view want) = nullptr;
    // The area has records new to the caller.
    bool (*is_new)(const AreaView& v) = nullptr;
    // Opens the link that shows record n; writes the text of rec's index line.
    void (*record_link)(const AreaView& v, int32_t n) = nullptr;
    void (*index_text)(const AreaView& v, const INDEX& rec) = nullptr;
    // rec is on the page of new records; rec as that page shows it.
    bool (*visible)(const AreaView& v, const INDEX& rec) = nullptr;
    void (*show)(const AreaView& v, const INDEX& rec) = nullptr;
    // The record the index page's "next new" link shows; where the page of
    // new records starts.
    int32_t (*next_new)(const AreaView& v) = nullptr;
    int32_t (*all_new_from)(const AreaView& v) = nullptr;
    // Write forms carry the caller's signature.
    bool signs = false;
    // The modes of the slot's pages (each with its parameter), the tags that
    // answer nothing when the parameter is missing, and the pages.
    std::string_view modes;
    std::span<const std::string_view> quiet;
    ViewPages pages;
};

// The answer of tag from own, else from shared; WWW_UNKNOWN when neither
// has it.
int view_answer(const AreaView& v, std::string_view tag, ViewTags own, ViewTags shared = {});

// The tags of the page of one record (the kind's own go first).
ViewTags view_record_tags();

// Answers the kinds share: a condition true, false (or nothing written);
// the caller may write; the area has news; the title field of a new
// record.
int view_yes(const AreaView& v, std::string_view verb);
int view_none(const AreaView& v, std::string_view verb);
int view_can_write(const AreaView& v, std::string_view verb);
int view_is_new(const AreaView& v, std::string_view verb);
int view_empty_title(const AreaView& v, std::string_view verb);
// The link or form for verb with the view's number ("verb,n"), the link
// with the area's first number, and the link or form for verb as it is.
int view_link_at(const AreaView& v, std::string_view verb);
int view_form_at(const AreaView& v, std::string_view verb);
int view_link_first(const AreaView& v, std::string_view verb);
int view_link_to(const AreaView& v, std::string_view verb);
int view_form_to(const AreaView& v, std::string_view verb);
// The link that shows record n on its own page.
void view_record_link(const AreaView& v, int32_t n);

// Text as HTML with links (mode 1), quoted (-1), or escaped as it is (0),
// line by line, written to the page at once. drop_cr: a CR before a line's
// last byte is left out.
void view_put_text(std::string_view text, int mode, bool drop_cr);

// The text field of a write form for a caller who may write (denied for
// one who may not), with the caller's signature where signature is set.
void view_write_field(const AreaView& v, bool may, bool signature);
// The text field of a write form, filled with the caller's signature when
// signature is set and the caller signs automatically; the opening alone.
void view_text_field(const AreaView& v, bool signature);
void view_text_field_open(const AreaView& v);
void view_signature();

// The lines of the index page from the view's number (denied for a caller
// who may not read).
void view_index_lines(const AreaView& v);

// The www slot of an area of the kind: the pages of the kind's modes, the
// default handler for every other mode and for the tags the pages do not
// answer.
int view_slot(WWWCONN* conn, BDATA* area, const char* tag, const char* arg, const WebKind& kind);

} // namespace kavo
