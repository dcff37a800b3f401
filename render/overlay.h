// The overlay passes: what the 2D subsystems hold, drawn over the 3D scene in design space.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;
struct RenderState;
struct MovieTrack;

// Every loaded bone model, its skinned faces fanned into triangles.
void BoneModelsDraw(const Engine& engine, RenderState& render);
// Every flat object, part by part, as the frame's update posed it.
void FlatObjectsDraw(const Engine& engine, RenderState& render);
// One flat object, as effects draw it; nothing for a missing or hidden object.
void FlatObjectDraw(const Engine& engine, RenderState& render, int32_t id);
// The picture tracks of the playing movie, at the values the frame's update evaluated.
void MoviePicturesDraw(const Engine& engine, RenderState& render);
// Whether a picture track's current key shows it: the tracks the frame's update evaluates.
bool MoviePictureKeyShown(const MovieTrack& track);
// A picture track's quad corners in design space (clockwise from the top left): the picture's
// size scaled, turned by `angle` degrees about its middle and moved to (x, y), in floats.
void MoviePictureCorners(float width, float height, float x, float y, float angle, float sx, float sy, float xs[4],
                         float ys[4]);
// The sprite parts of every effect instance at its frame, as the frame's update collected them.
void EffectDraw2D(const Engine& engine, RenderState& render);
// The drawn particles the frame's update collected (those of a 3D instance behind the camera are
// left out).
void ParticleDraw(const Engine& engine, RenderState& render);

}  // namespace qz
