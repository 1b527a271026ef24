/*
 * Holds the state the shown objects share, a box given by centre and size plus a selected flag,
 * and answers whether a point falls in that box. The static helpers carry fixed-size values
 * between objects and their layout chunks: coordsChunk packs three doubles, and readChildCoords
 * gets them back through readChildBytes, which checks the stored size first. The setters only
 * store; they neither lock nor repaint.
 */
#include "ui/patch_editor/QMNetEditUiObject.h"

#include <cmath>
#include <cstring>

namespace quillmere {

QMNetEditUiObject::QMNetEditUiObject(QMPatchDisplayComponent* ownerComponent)
    : owner(ownerComponent)
{
}

QMNetEditUiObject::~QMNetEditUiObject() = default;

bool QMNetEditUiObject::isComposite() const
{
    return false;
}

bool QMNetEditUiObject::hitTest(double x, double y, double z, double margin) const
{
    // One closed interval per axis: middle 0, extent 0.4 and margin 0.005 accept about -0.205 to
    // 0.205. A NaN coordinate fails the comparisons and so misses.
    const auto within = [margin](double value, double middle, double extent) {
        return middle - extent / 2.0 - margin <= value && value <= middle + extent / 2.0 + margin;
    };
    return within(x, centre.x, size.x) && within(y, centre.y, size.y) && within(z, centre.z, size.z);
}

QMNetEditCoords QMNetEditUiObject::getCentre() const
{
    return centre;
}

void QMNetEditUiObject::setCentre(double x, double y, double z)
{
    centre = {x, y, z};
}

QMNetEditCoords QMNetEditUiObject::getSize() const
{
    return size;
}

void QMNetEditUiObject::setSize(double width, double height, double depth)
{
    size = {width, height, depth};
}

void QMNetEditUiObject::setSelected(bool state)
{
    selected = state;
}

bool QMNetEditUiObject::isSelected() const
{
    return selected;
}

int32_t QMNetEditUiObject::getDrawTier() const
{
    return 0;
}

bool QMNetEditUiObject::readChildBytes(const QMRiffPacker& chunk, int32_t id, void* out, int32_t bytes)
{
    const QMSmartPtr<QMRiffPacker> child = chunk.findChild(id);
    if (!child || child->getDataSize() < bytes || child->getData() == nullptr)
        return false;
    std::memcpy(out, child->getData(), static_cast<size_t>(bytes));
    return true;
}

bool QMNetEditUiObject::readChildCoords(const QMRiffPacker& chunk, int32_t id, QMNetEditCoords& out)
{
    double values[3];
    if (!readChildBytes(chunk, id, values, static_cast<int32_t>(sizeof values)))
        return false;
    for (double value : values)
        if (!std::isfinite(value))
            return false;
    // Assigned only after all three values pass, so a failed read leaves the caller's box as it
    // was.
    out = {values[0], values[1], values[2]};
    return true;
}

QMSmartPtr<QMRiffPacker> QMNetEditUiObject::coordsChunk(int32_t id, const QMNetEditCoords& coords)
{
    // Raw doubles in the order x, y, z, which readChildCoords relies on.
    const double values[3] = {coords.x, coords.y, coords.z};
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, values, static_cast<int32_t>(sizeof values)));
}

} // namespace quillmere
