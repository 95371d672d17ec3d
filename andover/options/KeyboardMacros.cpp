/*
 * Keeps ten macros per set, addressed 1..10, and turns an index into array slot index-1 only after
 * ValidIndex accepts it. Two free functions copy a set to and from a site record's ten caption and
 * data arrays.
 */
#include "KeyboardMacros.h"

#include "TypeSite.h"

#include <cstddef>

namespace vnt::andover {

namespace {

std::size_t Slot(int index) {
    // Callers check ValidIndex first; index 1 gives slot 0 and index 10 gives slot 9.
    return static_cast<std::size_t>(index - 1);
}

} // namespace

const TKeyboardMacro& TKeyboardMacroSet::Macro(int index) const {
    // A single shared empty macro is returned by reference for out-of-range reads, so the caller
    // never holds a reference to a temporary.
    static const TKeyboardMacro empty;
    return ValidIndex(index) ? macros_[Slot(index)] : empty;
}

void TKeyboardMacroSet::SetMacro(int index, const TKeyboardMacro& macro) {
    if (ValidIndex(index)) {
        macros_[Slot(index)] = macro;
    }
}

void TKeyboardMacroSet::SetCaption(int index, const QString& caption) {
    if (ValidIndex(index)) {
        macros_[Slot(index)].Caption = caption;
    }
}

void TKeyboardMacroSet::SetData(int index, const QString& data) {
    if (ValidIndex(index)) {
        macros_[Slot(index)].Data = data;
    }
}

void TKeyboardMacroSet::Clear() {
    macros_.fill(TKeyboardMacro{});
}

void KBMacrosRead(const TSite& site, TKeyboardMacroSet& macros) {
    // The record's arrays must hold exactly kCount entries, which is checked at compile time, so
    // slots 0..9 stay in range on both sides.
    static_assert(std::tuple_size_v<decltype(site.KBMacCap)> == TKeyboardMacroSet::kCount);
    static_assert(std::tuple_size_v<decltype(site.KBMacData)> == TKeyboardMacroSet::kCount);
    for (int i = 1; i <= TKeyboardMacroSet::kCount; ++i) {
        macros.SetMacro(i, {site.KBMacCap[Slot(i)], site.KBMacData[Slot(i)]});
    }
}

void KBMacrosWrite(const TKeyboardMacroSet& macros, TSite& site) {
    for (int i = 1; i <= TKeyboardMacroSet::kCount; ++i) {
        // Only these twenty fields of the record are written.
        site.KBMacCap[Slot(i)] = macros.Caption(i);
        site.KBMacData[Slot(i)] = macros.Data(i);
    }
}

} // namespace vnt::andover
