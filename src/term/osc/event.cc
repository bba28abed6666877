// The JSON form of OSC events.
#include "term/osc/event.h"

#include <nlohmann/json.hpp>

namespace tarvic::term {
namespace {

using nlohmann::json;
using namespace osc_event;

// Turns a queued OSC event into its JSON value. `to_json` visits the variant with `Writer`, whose
// overloads build the payload and hand it to `tagged`, which wraps it under the event's name; the
// bell is a bare string instead. The slot and selection helpers give the palette and clipboard
// events a shared spelling for those fields. Since std::visit needs an overload for each
// alternative, a new event type does not compile until `Writer` handles it.
json slot_json(const PaletteSlot& slot) {
    switch (slot.kind) {
        case PaletteSlot::Kind::Foreground:
            return "foreground";
        case PaletteSlot::Kind::Background:
            return "background";
        case PaletteSlot::Kind::All:
            return "all";
        case PaletteSlot::Kind::Index:
            break;
    }
    // Index is the one kind that carries a number, so it becomes an object: slot 5 gives
    // {"index":5}.
    return json{{"index", slot.index}};
}

json selection_json(ClipboardSelection selection) {
    return selection == ClipboardSelection::Clipboard ? "clipboard" : "primarySelection";
}

// Assigning by key guarantees an object; a braced pair could be taken for an array by the
// library's initializer-list rules.
json tagged(const char* name, json value) {
    json out = json::object();
    out[name] = std::move(value);
    return out;
}

struct Writer {
    json operator()(const Bell&) const { return "bell"; }
    json operator()(const Notification& e) const {
        // A missing title is written as null, so the key is present either way and differs from an
        // empty title.
        return tagged("notification", {{"title", e.title ? json(*e.title) : json(nullptr)},
                                       {"body", e.body},
                                       {"focus", e.focus}});
    }
    json operator()(const WindowTitle& e) const { return tagged("windowTitle", e.text); }
    json operator()(const TabTitle& e) const { return tagged("tabTitle", e.text); }
    json operator()(const Cwd& e) const { return tagged("cwd", e.path); }
    json operator()(const ClipboardWrite& e) const {
        return tagged("clipboardWrite",
                      {{"selection", selection_json(e.selection)}, {"data", e.data}});
    }
    json operator()(const ClipboardRead& e) const {
        return tagged("clipboardRead", {{"selection", selection_json(e.selection)}});
    }
    json operator()(const PromptMarker& e) const {
        return tagged("promptMarker", {{"name", e.name}, {"args", e.args}, {"row", e.row}});
    }
    json operator()(const UserVar& e) const {
        return tagged("userVar", {{"name", e.name}, {"value", e.value}});
    }
    json operator()(const PaletteQuery& e) const {
        return tagged("paletteQuery", {{"slot", slot_json(e.slot)}});
    }
    json operator()(const PaletteSet& e) const {
        return tagged("paletteSet", {{"slot", slot_json(e.slot)},
                                     {"rgb", {{"r", e.rgb.r}, {"g", e.rgb.g}, {"b", e.rgb.b}}}});
    }
    json operator()(const PaletteReset& e) const {
        return tagged("paletteReset", {{"slot", slot_json(e.slot)}});
    }
};

}  // namespace

nlohmann::json to_json(const OscEvent& event) { return std::visit(Writer{}, event); }

}  // namespace tarvic::term
