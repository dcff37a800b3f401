// The overlay passes: what the 2D subsystems hold, drawn over the 3D scene in design space.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;

// Every loaded bone model, its skinned faces fanned into triangles.
void BoneModelsDraw(Engine& engine);
// Every flat object, part by part.
void FlatObjectsDraw(Engine& engine);
// One flat object, as effects draw it; nothing for a missing or hidden object.
void FlatObjectDraw(Engine& engine, int32_t id);
// The picture tracks of the playing movie.
void MoviePicturesDraw(Engine& engine);
// A picture track's quad corners in design space (clockwise from the top left): the picture's
// size scaled, turned by `angle` degrees about its middle and moved to (x, y), in floats.
void MoviePictureCorners(float width, float height, float x, float y, float angle, float sx, float sy, float xs[4],
                         float ys[4]);
// The sprite parts of every effect instance at its frame.
void EffectDraw2D(Engine& engine);
// The drawn particles; those of a 3D instance behind the camera are left out.
void ParticleDraw(Engine& engine);

}  // namespace qz
