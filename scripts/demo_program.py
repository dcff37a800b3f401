#!/usr/bin/env python3
"""Writes the demo program (demo/src/program/Program.QZS.json): the arrow keys walk a figure over
the ground (the figure skinned on the graphics device, the ground bump-mapped), it waves while it stands, and lines of Japanese and ASCII text tell what it does.
Jump targets are named labels resolved here. Run from the project root; the output is committed."""
import json
NO = [-1]*5
def cmd(op, a=(0,0,0,0,0), text="", v=NO):
    return {"opcode": op, "a": list(a), "text": text, "b": [0]*5, "v": list(v)}

# variables
X, Z, TXT, TIME, BLINK, HEAD, MOVING, MOTION, WANT = range(9)
names = [("横位置",0),("奥位置",0),("文字",1),("時間",0),("点滅",0),("向き",0),("歩く",0),("動作",0),("次の動作",0)]

labels = {}
prog = []   # entries: (label or None, builder)
def L(name): prog.append(("label", name))
def C(f): prog.append(("cmd", f))

def setv(var, value): return lambda: cmd(3, (var, 0, value, 0, 0))
def calc(dst, x_var, op, y):  # dst = var[x_var] op y (immediate)
    return lambda: cmd(4, (0, 0, 0, op, y), v=(dst, -1, x_var, -1, -1))
def if_key(vk, target): return lambda: cmd(19, (0, vk, labels[target], 0, 0))
def if_var(var, kind, value, target):  # go on when var <kind> value, else jump
    return lambda: cmd(5, (0, 0, kind, value, labels[target]), v=(-1, var, -1, -1, -1))
def goto(target): return lambda: cmd(5, (0, 0, 1, 0, labels[target]))  # 0 > 0 fails: always jumps
def text(x, y, t): return lambda: cmd(6, (x, y, 0, 0, 0), t)

C(lambda: cmd(7, text="logo.png"))
for model in ("friend", "ground", "sky"):  # slots and objects 0, 1, 2
    C(lambda model=model: cmd(9, (0, -1, 0, 0, 0), "../movie/" + model + ".QZP"))
# the figure skinned on the graphics device (the bone effect), the ground bump-mapped (its own
# mesh and textures in BumpGround/, the bump-ground effect)
C(lambda: cmd(15, (0, 0, 5, 0, 0)))
C(lambda: cmd(15, (0, 1, 7, 0, 0)))
C(lambda: cmd(17, (0, 0, 3, 0, 0)))
C(lambda: cmd(16, (0, 0, 9, -28, 0)))
L("loop")
C(text(40, 40, "qzplay プログラムのデモ"))
C(text(40, 80, "矢印キーで人が歩きます。 Arrow keys walk the figure; Space is read too."))
C(setv(MOVING, 0))
for vk, var, op, heading, skip in ((37, X, 2, 270, "noleft"), (39, X, 1, 90, "noright"),
                                   (38, Z, 1, 0, "noup"), (40, Z, 2, 180, "nodown")):
    C(if_key(vk, skip))
    C(calc(var, var, op, 0.2))
    C(setv(HEAD, heading))
    C(setv(MOVING, 1))
    L(skip)
# keep the figure on the ground; the test truncates, so int(x) > 11 means x >= 12
for var, kind, limit, name in ((X, 1, 12, "xhigh"), (X, 2, -12, "xlow"), (Z, 1, 8, "zhigh"), (Z, 2, -8, "zlow")):
    C(if_var(var, kind, limit - 1 if kind == 1 else limit + 1, name))
    C(setv(var, limit))
    L(name)
C(lambda: cmd(10, (0, 0, 0, 0, 0), v=(-1, -1, X, -1, Z)))
C(lambda: cmd(11, (0, 0, 0, 0, 0), v=(-1, -1, HEAD, -1, -1)))
# walk while a key is held, wave otherwise; the motion changes only when it must
C(lambda: cmd(4, (0, 0, 1, 2, 0), v=(WANT, -1, -1, -1, MOVING)))
C(lambda: cmd(5, (0, 0, 0, 0, labels["change"]), v=(-1, MOTION, -1, WANT, -1)))
C(goto("motiondone"))
L("change")
C(lambda: cmd(14, (0, 0, 0, 0, 0), v=(-1, -1, WANT, -1, -1)))
C(calc(MOTION, WANT, 1, 0))
L("motiondone")
C(if_var(MOVING, 0, 1, "standing"))
C(text(40, 120, "歩いています  walking"))
C(goto("said"))
L("standing")
C(text(40, 120, "手を振っています  waving"))
L("said")
C(lambda: cmd(21, (1, 0, 1, 0, 0)))
C(lambda: cmd(22))
C(lambda: cmd(21, (0, labels["loop"], 0, 0, 0)))

# resolve labels in two passes
index = 0
for kind, item in prog:
    if kind == "label": labels[item] = index
    else: index += 1
commands = [item() for kind, item in prog if kind == "cmd"]

old = json.load(open("demo/src/program/Program.QZS.json"))
page1 = old["pages"][1]
variables = [{"name": n, "type": t, **({"text": ""} if t else {"value": 0})} for n, t in names]
doc = {"format": "QZS", "tag": old["tag"], "version": old["version"], "variables": variables,
       "pages": [{"name": "メイン", "commands": commands}, page1]}
out = json.dumps(doc, ensure_ascii=False, indent=1)
open("demo/src/program/Program.QZS.json", "w").write(out + "\n")
print(len(commands), labels)
