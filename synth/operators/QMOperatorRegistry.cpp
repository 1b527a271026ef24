/*
 * Holds one constant table that pairs operator class identifiers with functions building their
 * factories, and walks it to fill the engine's registry. The count and class-identifier queries
 * read the same table, so index order is registration order. Rows with a null maker still count
 * and still answer their identifier, but register nothing.
 */
#include "synth/operators/QMOperatorRegistry.h"

#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOpAdsrEnvelope.h"
#include "synth/operators/QMOpBiquad.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpDelay.h"
#include "synth/operators/QMOpEnvFollower.h"
#include "synth/operators/QMOpExponential.h"
#include "synth/operators/QMOpInput.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOpNoise.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOpOutput.h"
#include "synth/operators/QMOpPassThrough.h"
#include "synth/operators/QMOpPitchTracker.h"
#include "synth/operators/QMOpProduct.h"
#include "synth/operators/QMOpSampler.h"
#include "synth/operators/QMOpSignalShaper.h"
#include "synth/operators/QMOpSmoother.h"
#include "synth/operators/QMOpSum.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

using FactoryMaker = QMVirtualOperatorFactory* (*)();

// Each instantiation has the same plain function signature, which lets the constant table hold
// makers for unrelated classes. The new factory is handed over as a raw pointer that nothing here
// keeps or deletes.
template <class T>
QMVirtualOperatorFactory* makeFactory()
{
    return new QMOperatorClassFactory<T>;
}

struct RegistrationRow {
    int32_t classId;
    FactoryMaker makeFactory; // null while the class is not part of the build
};

// The order in which the engine registers the classes (and so builds their prototypes).
// A class joins by putting &makeFactory<ItsClass> into its row.
constexpr RegistrationRow kRegistrationOrder[] = {
    {kClassIdOutput, &makeFactory<QMOpOutput>},
    {kClassIdOscillator, &makeFactory<QMOpOscillator>},
    {kClassIdConstantPcm, &makeFactory<QMOpConstantPcm>},
    {kClassIdSum, &makeFactory<QMOpSum>},
    {kClassIdProduct, &makeFactory<QMOpProduct>},
    {kClassIdDelay, &makeFactory<QMOpDelay>},
    {kClassIdMidiKeyIn, &makeFactory<QMOpMidiKeyIn>},
    {kClassIdSignalShaper, &makeFactory<QMOpSignalShaper>},
    {kClassIdAdsrEnvelope, &makeFactory<QMOpAdsrEnvelope>},
    {kClassIdPassThrough, &makeFactory<QMOpPassThrough>},
    {kClassIdInput, &makeFactory<QMOpInput>},
    {kClassIdEnvFollower, &makeFactory<QMOpEnvFollower>},
    {kClassIdPitchTracker, &makeFactory<QMOpPitchTracker>},
    {kClassIdBiquad, &makeFactory<QMOpBiquad>},
    {kClassIdExponential, &makeFactory<QMOpExponential>},
    {kClassIdSampler, &makeFactory<QMOpSampler>},
    {kClassIdNoise, &makeFactory<QMOpNoise>},
    {kClassIdSmoother, &makeFactory<QMOpSmoother>},
};

// Derived from the array, so adding a row updates the count and the index check; the present 18
// rows give valid indices 0 to 17.
constexpr int32_t kRegistrationCount = static_cast<int32_t>(sizeof kRegistrationOrder / sizeof kRegistrationOrder[0]);

} // namespace

void registerAllOperatorFactories(QMRenderEngineAttributes& attributes)
{
    // A factory is allocated only when its row is reached, and the null test must come before the
    // call through the pointer.
    for (const RegistrationRow& row : kRegistrationOrder)
        if (row.makeFactory != nullptr)
            attributes.registerOperatorFactory(row.classId, row.makeFactory());
}

int32_t getOperatorRegistrationCount()
{
    return kRegistrationCount;
}

int32_t getOperatorRegistrationClassId(int32_t index)
{
    // Index 18 or -1 gives 0, which cannot be mistaken for a class because every identifier has
    // the form 0xB300nn.
    if (index < 0 || index >= kRegistrationCount)
        return 0;
    return kRegistrationOrder[index].classId;
}

} // namespace quillmere
