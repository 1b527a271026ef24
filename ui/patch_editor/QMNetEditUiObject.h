#pragma once
// The base of the light-weight objects through which the patch network view shows a voice
// patch: a box in world space (centre and size; z is kept at 0 and the view ignores it), a
// selected flag and the mark the automatic layout leaves on nodes it has placed. Objects
// are shared through QMSmartPtr by the view's list, its selection and its undo memos; the
// owner is a plain back pointer, not a holder. Message thread only. No window is needed:
// the objects, their hit tests and their chunks are plain data.

#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMPatchDisplayComponent;

// A point or an extent in world space.
struct QMNetEditCoords {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const QMNetEditCoords& a, const QMNetEditCoords& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
    friend bool operator!=(const QMNetEditCoords& a, const QMNetEditCoords& b) { return !(a == b); }
};

class QMNetEditUiObject {
public:
    // The margin the view hits objects with: 0.005 as the single-precision value it keeps.
    static constexpr double kViewHitMargin = static_cast<double>(0.005f);

    explicit QMNetEditUiObject(QMPatchDisplayComponent* owner);
    QMNetEditUiObject(const QMNetEditUiObject&) = delete;
    QMNetEditUiObject& operator=(const QMNetEditUiObject&) = delete;
    virtual ~QMNetEditUiObject();

    // Whether the object groups others; no object of this family does.
    virtual bool isComposite() const;
    // True when the point lies in the box grown by margin on every side (bounds inclusive,
    // z included: with depth 0 only z equal to the centre's z hits).
    virtual bool hitTest(double x, double y, double z, double margin) const;
    virtual QMNetEditCoords getCentre() const;
    virtual void setCentre(double x, double y, double z);
    virtual QMNetEditCoords getSize() const;
    virtual void setSize(double width, double height, double depth);
    virtual void setSelected(bool state);
    virtual bool isSelected() const;
    // The drawing tier of the object; every object of this family draws in tier 0.
    virtual int32_t getDrawTier() const;

    QMPatchDisplayComponent* getOwner() const { return owner; }

    // The automatic layout's mark on a node that already has a column.
    uint8_t getVisited() const { return visited; }
    void setVisited(uint8_t mark) { visited = mark; }

protected:
    // Copies the first size bytes of the first child with that id into out and answers
    // true when the chunk has such a child holding at least size bytes; otherwise leaves
    // out untouched and answers false. A stored chunk is never read past its data.
    static bool readChildBytes(const QMRiffPacker& chunk, int32_t id, void* out, int32_t size);
    // Three doubles from a child of 24 bytes or more, only when all three are finite: a
    // box with an infinite or undefined corner could never be hit, drawn or laid out.
    static bool readChildCoords(const QMRiffPacker& chunk, int32_t id, QMNetEditCoords& out);
    // A child holding the three doubles.
    static QMSmartPtr<QMRiffPacker> coordsChunk(int32_t id, const QMNetEditCoords& coords);

    QMPatchDisplayComponent* const owner;
    QMNetEditCoords centre;
    QMNetEditCoords size;
    uint8_t visited = 0;
    bool selected = false;
};

} // namespace quillmere
