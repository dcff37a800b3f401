#!/usr/bin/env python3
"""Writes the demo's 3D packages as qztool JSON: a walking figure of boxes, skinned to five
bones (the arms' shoulders on two), a bump-mapped crate, a wide lit ground; and its two particle
effects. Run from the project root; the output is committed."""
import json
import math

def box(x0, x1, y0, y1, z0, z1):
    """Six faces of a box, each (corners, outward normal), corners clockwise seen from outside."""
    c = lambda x, y, z: (x, y, z)
    faces = [
        ([c(x0, y0, z0), c(x0, y1, z0), c(x1, y1, z0), c(x1, y0, z0)], (0, 0, -1)),
        ([c(x1, y0, z1), c(x1, y1, z1), c(x0, y1, z1), c(x0, y0, z1)], (0, 0, 1)),
        ([c(x0, y0, z1), c(x0, y1, z1), c(x0, y1, z0), c(x0, y0, z0)], (-1, 0, 0)),
        ([c(x1, y0, z0), c(x1, y1, z0), c(x1, y1, z1), c(x1, y0, z1)], (1, 0, 0)),
        ([c(x0, y1, z0), c(x0, y1, z1), c(x1, y1, z1), c(x1, y1, z0)], (0, 1, 0)),
        ([c(x0, y0, z1), c(x0, y0, z0), c(x1, y0, z0), c(x1, y0, z1)], (0, -1, 0)),
    ]
    out = []
    for corners, n in faces:
        a, b, cc = corners[0], corners[1], corners[2]
        u = [b[i] - a[i] for i in range(3)]
        v = [cc[i] - a[i] for i in range(3)]
        cross = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        if sum(cross[i] * n[i] for i in range(3)) < 0:
            corners = list(reversed(corners))
        out.append((corners, n))
    return out

class Package:
    def __init__(self):
        self.positions, self.normals, self.skin, self.faces, self.materials = [], [], [], [], []

    def material(self, name, rgb):
        self.materials.append({"name": name, "colour": [rgb[0], rgb[1], rgb[2], 255], "displayMode": 4,
                               "doubleSided": 0})
        return len(self.materials) - 1

    def add_box(self, extent, material, bone, shoulder=None):
        """shoulder: (parent bone, height): corners at or above the height follow the box's bone
        and the parent half and half, so the joint bends instead of breaking."""
        for corners, n in box(*extent):
            if list(n) not in self.normals:
                self.normals.append(list(n))
            normal = self.normals.index(list(n))
            refs = []
            for p in corners:
                self.positions.append([round(v, 4) for v in p])
                if shoulder and p[1] >= shoulder[1]:
                    self.skin.append([bone, shoulder[0], 0.5, 0])
                else:
                    self.skin.append([bone, 0, 1, 0])
                refs.append([len(self.positions) - 1, normal, 0, len(refs)])
            self.faces.append({"corners": refs, "material": material})

    def own_lists(self):
        """Each material's own list (what the device-skinned kind draws): its faces as triangles,
        one normal, colour, texture pair and skin record per position."""
        uvs = [[0, 0], [0, 1], [1, 1], [1, 0]]
        for m, material in enumerate(self.materials):
            own = {"positions": [], "normals": [], "colours": [], "uvs": [], "skin": [], "faces": []}
            for face in self.faces:
                if face["material"] != m:
                    continue
                base = len(own["positions"])
                for position, normal, _, uv in face["corners"]:
                    own["positions"].append(self.positions[position])
                    own["normals"].append(self.normals[normal])
                    own["colours"].append([255, 255, 255, 255])
                    own["uvs"].append(uvs[uv % 4])
                    own["skin"].append(self.skin[position])
                for k in range(1, len(face["corners"]) - 1):
                    tri = [base, base + k, base + k + 1]
                    own["faces"].append({"corners": [[i, 0, 0, i] for i in tri], "material": m})
            material["own"] = own

    def doc(self, bones, motions, textures=None):
        return {"format": "QZP", "version": 2020000, "positions": self.positions, "normals": self.normals,
                "colours": [[255, 255, 255, 255]], "uvs": [[0, 0], [0, 1], [1, 1], [1, 0]], "skin": self.skin,
                "faces": self.faces, "textures": textures or [{"used": 0}], "materials": self.materials,
                "lightFlag": 1, "motions": motions, "bones": bones}

def quat_x(degrees):
    a = math.radians(degrees) / 2
    return [round(math.sin(a), 6), 0, 0, round(math.cos(a), 6)]

def bone(name, parent, position, swings):
    """A bone whose x rotation follows, per motion, its angles (degrees at frames 0, 15, 30, 45, 59)."""
    frames = [0, 15, 30, 45, 59]
    keys = [[{"frame": f, "offset": [0, 0, 0], "rotation": quat_x(a), "scale": [1, 1, 1]} for f, a in zip(frames, swing)]
            for swing in swings]
    return {"name": name, "parent": parent, "position": position, "rotation": [0, 0, 0, 1], "scale": [1, 1, 1],
            "keys": keys}

def figure(coat_rgb, with_wave):
    """Boxes skinned to five bones: walking, and (with_wave) waving both arms while standing."""
    p = Package()
    coat = p.material("coat", coat_rgb)
    skin = p.material("skin", (240, 200, 160))
    legs = p.material("legs", (70, 60, 60))
    p.add_box((-1.0, 1.0, 3.0, 6.0, -0.6, 0.6), coat, 0)     # body
    p.add_box((-0.7, 0.7, 6.1, 7.5, -0.7, 0.7), skin, 0)     # head
    p.add_box((-1.6, -1.05, 3.3, 5.9, -0.35, 0.35), coat, 1, (0, 5.9))  # left arm
    p.add_box((1.05, 1.6, 3.3, 5.9, -0.35, 0.35), coat, 2, (0, 5.9))    # right arm
    p.add_box((-0.9, -0.1, 0.0, 3.0, -0.4, 0.4), legs, 3)     # left leg
    p.add_box((0.1, 0.9, 0.0, 3.0, -0.4, 0.4), legs, 4)       # right leg
    swing = [35, 0, -35, 0, 35]
    back = [-a for a in swing]
    still = [0, 0, 0, 0, 0]
    wave = [-150, -120, -150, -120, -150]
    motions = [{"name": "walk", "frames": 60, "loop": 1, "next": -1, "tracks": [[], [], []]}]
    per_bone = {"arm.L": [swing], "arm.R": [back], "leg.L": [back], "leg.R": [swing]}
    if with_wave:
        motions.append({"name": "wave", "frames": 60, "loop": 1, "next": -1, "tracks": [[], [], []]})
        for name, motion in (("arm.L", wave), ("arm.R", wave), ("leg.L", still), ("leg.R", still)):
            per_bone[name].append(motion)
    root_keys = [{"frame": 0, "offset": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}]
    root = {"name": "root", "parent": -1, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1],
            "keys": [root_keys for _ in motions]}
    bones = [root,
             bone("arm.L", 0, [-1.3, 5.8, 0], per_bone["arm.L"]),
             bone("arm.R", 0, [1.3, 5.8, 0], per_bone["arm.R"]),
             bone("leg.L", 0, [-0.5, 3.0, 0], per_bone["leg.L"]),
             bone("leg.R", 0, [0.5, 3.0, 0], per_bone["leg.R"])]
    # A white texture on every part: the bone effect multiplies the part's texture by its colour
    # (no texture reads black there), the fixed-function kinds show the colour as it is. The movie
    # finds it beside the package, the program (which loads the package itself) in the data folder.
    for m in p.materials:
        m.update({"texture": 1, "textureFlag": 1})
    p.own_lists()
    return p.doc(bones, motions, [{"used": 0}, {"used": 1, "file": "white.png"}])

def crate():
    """A box whose faces are bump-mapped: a decal and a normal map of raised panels (the
    material's bump flag and normal map make it draw through the bump-map effect)."""
    p = Package()
    wood = p.material("crate", (255, 255, 255))
    p.materials[wood].update({"texture": 1, "textureFlag": 1, "bumpFlag": 1, "normalMap": 2})
    p.add_box((-1.5, 1.5, 0.0, 3.0, -1.5, 1.5), wood, 0)
    root = {"name": "root", "parent": -1, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1],
            "keys": [[]]}
    textures = [{"used": 0}, {"used": 1, "file": "crate.png"}, {"used": 1, "file": "crate_normal.png"}]
    return p.doc([root], [{"name": "still", "frames": 1, "loop": 1, "next": -1, "tracks": [[]]}], textures)

def flat(rgb, extent, face, lit):
    """One face of a box as a package of its own: the ground (lit) or the sky behind everything."""
    p = Package()
    grass = p.material("face", rgb)
    faces = box(*extent)
    corners, n = faces[face]
    p.normals.append(list(n))
    refs = []
    for c in corners:
        p.positions.append(list(c))
        p.skin.append([0, 0, 1, 0])
        refs.append([len(p.positions) - 1, 0, 0, len(refs)])
    p.faces.append({"corners": refs, "material": grass})
    root = {"name": "root", "parent": -1, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1],
            "keys": [[]]}
    doc = p.doc([root], [{"name": "still", "frames": 1, "loop": 1, "next": -1, "tracks": [[]]}])
    doc["lightFlag"] = 1 if lit else 0
    return doc

def flag():
    """A 2D bone model: a pole, and a flag on the pole's top bone waving to and fro."""
    P = lambda x, y: [x, y]
    positions = [P(-6, -160), P(6, -160), P(6, 0), P(-6, 0),          # pole, bone 0
                 P(6, -160), P(96, -160), P(96, -100), P(6, -100)]    # flag, bone 1
    skin = [[0, 0, 1.0]] * 4 + [[1, 0, 1.0]] * 4
    faces = [{"enabled": 1, "corners": [[i, 0, i % 4] for i in range(4)], "group": 0},
             {"enabled": 1, "corners": [[4 + i, 0, i] for i in range(4)], "group": 1}]
    groups = [{"name": "pole", "texture": 0, "colour": [200, 200, 200, 255], "drawMode": 4},
              {"name": "flag", "texture": 0, "colour": [230, 60, 70, 255], "drawMode": 4}]
    wave = [{"frame": f, "x": 0, "y": 0, "angle": a, "sx": 1, "sy": 1}
            for f, a in ((0, -12), (30, 12), (59, -12))]
    bones = [{"name": "pole", "parent": 0, "position": P(0, 0), "angle": 0, "scale": P(1, 1), "keys": [[]]},
             {"name": "flag", "parent": 0, "position": P(6, -160), "angle": 0, "scale": P(1, 1), "keys": [wave]}]
    return {"format": "QZB", "version": 2004020, "positions": positions, "colours": [[255, 255, 255, 255]],
            "uvs": [P(0, 0), P(1, 0), P(1, 1), P(0, 1)], "skin": skin, "faces": faces, "textures": [{"used": 0}],
            "groups": groups, "vertexColours": 0, "motions": [{"used": 1, "name": "wave", "frames": 60}],
            "bones": bones}

def particle_key(frame, visible, blend, position, scale, colour, interval, count, block):
    """One key of a particle emitter; block maps (channel, entry) to the four values there."""
    full = [[[0, 0, 0, 0] for _ in range(6)] for _ in range(4)]
    for (channel, entry), values in block.items():
        full[channel][entry] = list(values)
    return {"frame": frame, "visible": visible, "blend": blend, "position": position, "rotation": [0, 0, 0],
            "scale": scale, "colour": colour, "image": 0, "model": 0, "billboard": 0, "interval": interval,
            "count": count, "block": full}

# Channels of a particle block: 0 position, 1 rotation (z), 2 scale, 3 colour. Entries: 0 start
# velocity, 1 and 3 its random spread, 2 the change of velocity each step, 4 a start offset, 5 its
# random spread.
def sparkle():
    """2D: a burst of additive stars over the picture in the middle of the screen, rising, then
    falling and fading; the movie starts one when the chime sounds."""
    block = {(0, 0): (0, -2, 0, 0), (0, 1): (3, 2.5, 0, 0), (0, 2): (0, 0.08, 0, 0), (0, 5): (40, 20, 0, 0),
             (1, 1): (0, 0, 8, 0),
             (2, 0): (-0.006, -0.006, 0, 0), (2, 5): (0.4, 0.4, 0, 0),
             (3, 0): (0, 0, 0, -3), (3, 5): (0, 30, 60, 0)}
    white = [255, 230, 150, 255]
    keys = [particle_key(0, 1, 1, [0, 80, 0], [1, 1, 1], white, 1, 3, block),
            particle_key(16, 0, 1, [0, 80, 0], [1, 1, 1], white, 1, 3, block)]
    return {"format": "QZE", "version": 2009110, "frameCount": 30, "images": [{"folder": "movie", "file": "spark.png"}],
            "models": [], "parts": [{"name": "stars", "kind": 1, "origin": [0, 0, 0], "keys": keys}]}

def dust():
    """3D: brown dust drifting up and apart from the middle of the ground, where the walking
    figure crosses it; placed at the projection of the world origin."""
    block = {(0, 0): (0, -0.5, 0, 0), (0, 1): (1.5, 0.3, 0, 0), (0, 2): (0, 0.003, 0, 0), (0, 5): (30, 6, 0, 0),
             (1, 1): (0, 0, 2, 0),
             (2, 0): (0.02, 0.02, 0, 0), (2, 5): (0.3, 0.3, 0, 0),
             (3, 0): (0, 0, 0, -2.2), (3, 5): (15, 15, 15, 0)}
    brown = [150, 120, 80, 200]
    keys = [particle_key(0, 1, 0, [0, 0, 0], [1.5, 1.5, 1], brown, 2, 2, block),
            particle_key(60, 0, 0, [0, 0, 0], [1.5, 1.5, 1], brown, 2, 2, block)]
    return {"format": "QZE", "version": 2009110, "frameCount": 80, "images": [{"folder": "movie", "file": "dust.png"}],
            "models": [], "parts": [{"name": "dust", "kind": 1, "origin": [0, 0, 0], "keys": keys}]}

if __name__ == "__main__":
    with open("demo/src/movie/flag.QZB.json", "w") as f:
        json.dump(flag(), f, separators=(",", ":"))
        f.write("\n")
    models = (("demo/src/movie/hero.QZP.json", figure((60, 90, 200), False)),
              ("demo/src/movie/friend.QZP.json", figure((200, 70, 60), True)),
              ("demo/src/movie/crate.QZP.json", crate()),
              ("demo/src/movie/ground.QZP.json", flat((70, 140, 80), (-300, 300, -0.2, 0.0, -300, 300), 4, True)),
              ("demo/src/movie/sky.QZP.json", flat((95, 145, 215), (-4000, 4000, -40, 1500, 290, 300), 0, False)))
    models += (("demo/src/Sparkle.QZE.json", sparkle()), ("demo/src/Dust.QZE.json", dust()))
    for name, doc in models:
        with open(name, "w") as f:
            json.dump(doc, f, separators=(",", ":"))
            f.write("\n")
