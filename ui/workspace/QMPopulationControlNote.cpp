#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

namespace {

constexpr int kNoteHeight = 32;
constexpr int kNoteGap = 4;
constexpr int kNoteMargin = 10;

} // namespace

void QMPopulationControlComponent::placeBreedingNote()
{
    const juce::Point<int> origin = display->getPosition();
    const juce::Rectangle<int> area = display->getBounds();
    const juce::Rectangle<int> help = display->getHelpTextArea() + origin;
    // Where the genotypes lie (or are moving to).
    std::vector<juce::Rectangle<int>> cells;
    for (int slot = 0; slot < QMPopulationDisplayComponent::kSlotCount; ++slot)
        if (display->getIconAt(slot) != nullptr)
            cells.push_back(display->getSlotRectangle(slot) + origin);
    const auto clear = [&](const juce::Rectangle<int>& r) {
        if (!area.contains(r) || r.intersects(help))
            return false;
        return std::none_of(cells.begin(), cells.end(), [&](const juce::Rectangle<int>& c) { return r.intersects(c); });
    };

    // Two lines across the display just above its help text (and so above its rejection
    // counts and left of its play button), which would otherwise show through.
    const juce::Rectangle<int> aboveHelp(kNoteMargin, help.getY() - kNoteGap - kNoteHeight,
                                         getWidth() - 2 * kNoteMargin, kNoteHeight);
    if (clear(aboveHelp) || cells.empty()) {
        breedingNote.setBounds(aboveHelp);
        return;
    }

    // The genotypes reach down there (a wide, low window holds two rows of tall icons):
    // the note goes beside the last genotype of a row, the lowest row with room for its
    // text, or below the genotypes.
    const juce::Font font = breedingNote.getFont();
    juce::StringArray lines;
    lines.addLines(breedingNote.getText());
    float widest = 0.0f;
    for (const juce::String& line : lines)
        widest = std::max(widest, font.getStringWidthFloat(line));
    const juce::BorderSize<int> border = breedingNote.getBorderSize();
    const int needed = static_cast<int>(std::ceil(widest * breedingNote.getMinimumHorizontalScale()))
                       + border.getLeftAndRight();
    std::vector<juce::Rectangle<int>> candidates;
    int lowest = area.getY();
    for (const juce::Rectangle<int>& cell : cells) {
        lowest = std::max(lowest, cell.getBottom());
        const int x = cell.getRight() + kNoteGap;
        candidates.emplace_back(x, cell.getY(), area.getRight() - kNoteMargin - x, kNoteHeight);
    }
    candidates.emplace_back(kNoteMargin, lowest + kNoteGap, getWidth() - 2 * kNoteMargin, kNoteHeight);
    std::sort(candidates.begin(), candidates.end(),
              [](const juce::Rectangle<int>& a, const juce::Rectangle<int>& b) { return a.getY() > b.getY(); });
    for (const juce::Rectangle<int>& candidate : candidates)
        if (candidate.getWidth() >= needed && clear(candidate)) {
            breedingNote.setBounds(candidate);
            return;
        }
    // Genotypes everywhere: where it was, over them.
    breedingNote.setBounds(aboveHelp);
}

} // namespace quillmere
