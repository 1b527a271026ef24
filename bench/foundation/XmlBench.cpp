// XML: reading a 500-entry document (the size of a large MIDI map or settings file) down
// to every entry's attributes, and writing it back as file text; and reading documents
// nested 10, 100 and 1000 deep, whose time must grow with their size alone (the reader
// goes down 64 levels; the levels below stay text).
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

// Each level an element with two attributes and a comment, its closing tag after the
// levels below it: about 60 bytes per level.
std::string makeNestedDocument(int64_t depth)
{
    std::string text = "<?xml version=\"1.0\"?>\n";
    for (int64_t i = 0; i < depth; ++i)
        text += "<level d=\"" + std::to_string(i) + "\" v=\"&lt;x&gt;\"><!-- " + std::to_string(i) + " -->";
    for (int64_t i = 0; i < depth; ++i)
        text += "</level>";
    return text;
}

// Reads down every level the reader keeps, asking each element for its attributes.
int64_t readAllLevels(quillmere::QMXmlData& data)
{
    int64_t sum = 0;
    const int32_t count = data.getChildCount();
    for (int32_t i = 0; i < count; ++i) {
        QMSmartPtr<QMXmlElement> child = data.getChild(i);
        sum += 1 + child->getIntAttribute("d") + readAllLevels(*child);
    }
    return sum;
}

void BM_XmlReadNested(benchmark::State& state)
{
    const std::string text = makeNestedDocument(state.range(0));
    for (auto _ : state) {
        QMXmlElement document(text.c_str());
        benchmark::DoNotOptimize(readAllLevels(document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlReadNested)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

} // namespace
