// XML: reading a 500-entry document (the size of a large MIDI map or settings file) down
// to every entry's attributes, and writing it back as file text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"

using quillmere::QMSmartPtr;
using quillmere::QMString;
using quillmere::QMXmlElement;

namespace {

constexpr int kEntries = 500;

std::string makeDocument()
{
    std::string text = "<?xml version=\"1.0\"?>\n<midimap version=\"2\">\n";
    for (int i = 0; i < kEntries; ++i) {
        text += "    <entry id=\"" + std::to_string(i) + "\" channel=\"" + std::to_string(i % 16 + 1)
                + "\" controller=\"" + std::to_string(i % 128) + "\" target=\"part " + std::to_string(i / 16)
                + " &amp; layer\" enabled=\"QM_TRUE\">\n    </entry>\n";
    }
    text += "</midimap>\n";
    return text;
}

void BM_XmlParse500(benchmark::State& state)
{
    const std::string text = makeDocument();
    for (auto _ : state) {
        QMXmlElement document(text.c_str());
        QMSmartPtr<QMXmlElement> map = document.getFirstNamedChild("midimap");
        const int32_t count = map->getChildCount();
        int64_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            QMSmartPtr<QMXmlElement> entry = map->getChild(i);
            sum += entry->getIntAttribute("controller") + entry->getBoolAttribute("enabled");
        }
        if (count != kEntries) {
            state.SkipWithError("the document does not read back 500 entries");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlParse500);

void BM_XmlWrite500(benchmark::State& state)
{
    QMXmlElement document(makeDocument().c_str());
    if (document.getFirstNamedChild("midimap")->getChildCount() != kEntries) {
        state.SkipWithError("the document does not read back 500 entries");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        QMSmartPtr<QMString> text = document.childrenToText();
        bytes = text->length();
        benchmark::DoNotOptimize(text->getChars());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_XmlWrite500);

} // namespace
