// Helps tests/shell/standalone_map.sh drive the Standalone app:
//   standalone_state plant STATE SETTINGS   puts a saved plug-in state where the app restores it from
//                                           at launch (its settings file, as the app itself writes it)
//   standalone_state notes PNG X Y W H      counts the pixels in that area of a screenshot drawn in
//                                           the map's note and curve colours
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
int plant (const juce::File& state, const juce::File& settings)
{
    juce::MemoryBlock data;
    if (! state.loadFileAsData (data) || data.getSize() == 0)
    {
        std::cerr << "cannot read " << state.getFullPathName() << "\n";
        return 1;
    }
    settings.getParentDirectory().createDirectory();
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1; // written once, below
    juce::PropertiesFile file (settings, options);
    file.setValue ("filterState", data.toBase64Encoding());
    return file.save() ? 0 : 1;
}

// Violet (the tuned curve, its glow and the note bars over the dark plot) or blue (the sung curve).
bool noteColoured (juce::Colour c)
{
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    const bool violet = b > 60 && r > g + 15 && b > g + 30;
    const bool blue = b > 150 && b > r + 60 && g > r;
    return violet || blue;
}

int countNotes (const juce::File& png, juce::Rectangle<int> area)
{
    const auto image = juce::ImageFileFormat::loadFrom (png);
    if (! image.isValid())
    {
        std::cerr << "cannot read " << png.getFullPathName() << "\n";
        return 1;
    }
    area = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += noteColoured (image.getPixelAt (x, y)) ? 1 : 0;
    std::cout << count << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    if (args.size() == 3 && args[0] == "plant")
        return plant (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]),
                      juce::File::getCurrentWorkingDirectory().getChildFile (args[2]));
    if (args.size() == 6 && args[0] == "notes")
        return countNotes (
            juce::File::getCurrentWorkingDirectory().getChildFile (args[1]),
            { args[2].getIntValue(), args[3].getIntValue(), args[4].getIntValue(), args[5].getIntValue() });
    std::cerr << "usage: standalone_state plant STATE SETTINGS | notes PNG X Y W H\n";
    return 2;
}
