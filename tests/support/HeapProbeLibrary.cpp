// A library the heap-call counter's test opens with dlopen, standing in for a plug-in: its
// heap calls bind to whatever the process provides.

#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) void* probeMalloc(std::size_t size) { return std::malloc(size); }
__attribute__((visibility("default"))) void* probeCalloc(std::size_t size) { return std::calloc(1, size); }
__attribute__((visibility("default"))) void* probeRealloc(void* memory, std::size_t size)
{
    return std::realloc(memory, size);
}
__attribute__((visibility("default"))) void probeFree(void* memory) { std::free(memory); }
__attribute__((visibility("default"))) char* probeNew(std::size_t size) { return new char[size]; }
__attribute__((visibility("default"))) void probeDelete(char* memory) { delete[] memory; }

}
