// The standalone program's entry point: JUCE's application machinery with our factory.
// The arguments are not used.
#include "app/program/VelmoraApplication.h"

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &quillmere::createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
