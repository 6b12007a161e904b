#pragma once

#include "shell/TuneWindow.h"

// For pictures of the big view inside the editor: the window's map view set up as the big view shows
// it (MAP mode, the floating per-note panel, the last manual note selected with the cursor in its
// middle), and with `others` the other instances' maps drawn behind it.
inline void presentAsBigView (TuneWindow& window, bool others)
{
    auto& d = window.mapView();
    auto& proc = static_cast<TuneProcessor&> (window.processor);
    d.setBig (true);
    d.setMap (true);
    auto& state = d.viewState();
    const double rate = vnk::timelineRateOf (proc);
    for (const auto& n : proc.noteMap().notes())
    {
        if (n.state == vnk::TuneNote::manual)
        {
            state.selection().setPrimary (n.id);
            state.setCursor ((double) (n.start + n.end) * 0.5 / rate);
        }
    }
    d.syncSel();
    d.resized();
    if (others)
        d.showOthers (true);
}
