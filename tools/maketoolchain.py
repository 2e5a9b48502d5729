#!/usr/bin/python3
"""Writes the tool framework's two resources into a folder:

  Toolchain.xml            the tool list: every tool with its texts, order and components
  ControllerConstants.xml  the controller button labels: colours, offsets per controller kind,
                           label texts per tool, button and state

Usage: maketoolchain.py FOLDER

The tools are listed here once; a tool issue adds its entry (and its labels) to TOOLS and
LABELS. Components whose classes are not built yet are skipped by the engine's factory, so a
tool may already name them.
"""

import os
import sys
from xml.sax.saxutils import quoteattr

# The controller model of every tool scene: one model per headset kind and hand, and the
# parts that move with the controller's input.
CONTROLLER_MODEL = {
    "viveModel": "models/Controllers/vive_controller.bdae",
    "oculusModelLeft": "models/Controllers/touch_left.bdae",
    "oculusModelRight": "models/Controllers/touch_right.bdae",
    "windowsModelLeft": "models/Controllers/wmr_left.bdae",
    "windowsModelRight": "models/Controllers/wmr_right.bdae",
    "reverbModelLeft": "models/Controllers/reverb_left.bdae",
    "reverbModelRight": "models/Controllers/reverb_right.bdae",
    "indicator": "models/Controllers/indicator.bdae",
}
MOVING_PARTS = [
    {"node": "trigger", "scale": "0.35", "transformType": "rotate", "axis": "1 0 0", "input": "axis1"},
    {"node": "grip", "scale": "0.002", "transformType": "translate", "axis": "1 0 0", "input": "buttonGrip"},
    {"node": "menu_button", "scale": "0.001", "transformType": "translate", "axis": "0 -1 0", "input": "buttonMenu"},
    {"node": "track_pip_group1", "scale": "0.015", "transformType": "translate", "axis_x": "1 0 0",
     "axis_y": "0 0 -1", "input": "axis0"},
]

# Components every hand tool shares: (class, input mode, priority).
SHARED = [
    ("DefaultToolDevices", "always", 0),
    ("DefaultToolMenuAction", "queue", 10),
    ("DefaultToolObjectMover", "queue", 8),
    ("LinePointerComponent", "always", 0),
    ("RadialMenuComponent", "queue", 6),
    ("TeleportComponent", "queue", 4),
    ("SwipeControlComponent", "queue", 2),
    ("MovementComponent", "queue", 0),
]

# name, display name, icon, voice command, order, description, own components.
TOOLS = [
    ("transformTool", "Transform", "transformToolIcon.pvr", "transform", 1,
     "Grab the volume to move, turn and scale it.",
     [("TransformationTool", "queue", -1), ("TransformationToolMenuHandler", "always", 0)]),
    ("CutplaneTool", "Cut Plane", "cutplaneToolIcon.pvr", "cut plane", 2,
     "Hold a plane that cuts the volume open.",
     [("CutPlane", "queue", -1), ("CutPlaneToolMenuHandler", "always", 0)]),
]

# Tools whose scene is a class of their own (the others take "DefaultToolScene").
SCENE_CLASSES = {
    "transformTool": "TransformationToolScene",
    "CutplaneTool": "CutPlaneToolScene",
}

# Label texts: tool -> [(button suffix, state, text)].
LABELS = {
    "transformTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Grab Volume"),
                      ("_dial", 0, "Teleport")],
    "CutplaneTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Place Plane"),
                     ("_trigger", 1, "Release Plane"), ("_dial", 0, "Teleport")],
}

# The collaboration tools: the room tool, the narrator and the voice recorder.
TOOLS += [
    ("MultiplayerTool", "Room", "multiplayerToolIcon.pvr", "room", 20,
     "Throw confetti, start a party, set user volumes, teleport to a user, choose an emotion and lead the room.",
     [("MultiplayerToolLogic", "queue", -1), ("MultiplayerToolMenuHandler", "always", 0)]),
    ("NarratorTool", "Narrator", "narratorToolIcon.pvr", "narrator", 21,
     "Record, save and play narrations and presentations.",
     [("NarratorToolLogic", "always", 0), ("NarratorToolMenuHandler", "always", 0)]),
    ("VoiceRecorderTool", "Voice Recorder", "voiceRecorderToolIcon.pvr", "voice recorder", 22,
     "Record voice notes as MP3 files.",
     [("VoiceRecorderToolLogic", "always", 0), ("VoiceRecorderToolMenuHandler", "always", 0)]),
]
LABELS.update({
    "MultiplayerTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Confetti"),
                        ("_dial", 0, "Room Menu")],
    "NarratorTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_dial", 0, "Narration Menu")],
    "VoiceRecorderTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_dial", 0, "Record / Stop")],
})

# The annotation tools: counting points, arrows and boxes, freehand drawing and labels. Their
# logic sees every event before the shared components, so that it fills the radial menu before
# the touchpad press opens it.
TOOLS += [
    ("CountingTool", "Counting", "countingToolIcon.pvr", "counting", 3,
     "Mark and count objects with coloured points; count automatically and proofread the count.",
     [("CountingToolLogic", "always", 0), ("CountingToolMenuHandler", "always", 0)]),
    ("DecoratorTool", "Decorator", "decoratorToolIcon.pvr", "decorator", 4,
     "Place coloured arrows and boxes; select and delete them with the grip held.",
     [("DecoratorToolLogic", "always", 0), ("DecoratorToolMenuHandler", "always", 0)]),
    ("DrawingTool", "Drawing", "drawingToolIcon.pvr", "drawing", 5,
     "Draw freehand strokes; erase them with the grip held, undo and redo them.",
     [("DrawingToolLogic", "always", 0), ("DrawingToolMenuHandler", "always", 0)]),
    ("LabelTool", "Label", "labelToolIcon.pvr", "label", 6,
     "Place the project's text labels; delete them with the grip held.",
     [("LabelToolLogic", "always", 0)]),
]
SCENE_CLASSES.update({
    "CountingTool": "CountingToolScene",
    "DecoratorTool": "DecoratorToolScene",
})
LABELS.update({
    "CountingTool": [("_menu", 0, "Menu"), ("_grip", 0, "Eraser"), ("_trigger", 0, "Place Point"),
                     ("_trigger", 1, "Erase Point"), ("_dial", 0, "Counting Menu"), ("_dial", 1, "Counting Menu")],
    "DecoratorTool": [("_menu", 0, "Menu"), ("_grip", 0, "Select"), ("_trigger", 0, "Place"),
                      ("_trigger", 1, "Delete Selected"), ("_dial", 0, "Thickness")],
    "DrawingTool": [("_menu", 0, "Menu"), ("_grip", 0, "Eraser"), ("_trigger", 0, "Draw"),
                    ("_dial", 0, "Brush Size")],
    "LabelTool": [("_menu", 0, "Menu"), ("_grip", 0, "Delete Mode"), ("_trigger", 0, "Place Label"),
                  ("_trigger", 1, "Delete Label"), ("_dial", 0, "Label Size")],
})

# The measuring, coordinate read-out and multivariate data tools. The logic sees every event
# before the shared components, so that it fills the radial menu before the touchpad press
# opens it.
TOOLS += [
    ("MeasuringTool", "Measuring", "measuringToolIcon.pvr", "measuring", 7,
     "Measure distances along points and angles between two arms; drag points and the scale bar.",
     [("MeasuringToolLogic", "always", 0), ("MeasuringToolMenuHandler", "always", 0)]),
    ("CoordinateTool", "Coordinates", "coordinateToolIcon.pvr", "coordinates", 8,
     "Read the pointer's coordinates in the world or in the project; move the crosshair there.",
     [("CoordinateToolMenuHandler", "always", 0)]),
    ("MultivariateDataTool", "Multivariate Data", "multivariateDataToolIcon.pvr", "multivariate data", 9,
     "Choose the data source and the variables on the scatter plot's axes; show or hide the plot.",
     [("MultivariateDataToolLogic", "always", 0), ("MultivariateDataToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "MeasuringTool": "MeasuringToolScene",
    "CoordinateTool": "CoordinateReaderScene",
})
LABELS.update({
    "MeasuringTool": [("_menu", 0, "Menu"), ("_grip", 0, "Delete Mode"), ("_trigger", 0, "Place Point"),
                      ("_dial", 0, "Measuring Menu")],
    "CoordinateTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Move Crosshair"),
                       ("_dial", 0, "World / Object")],
    "MultivariateDataTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_dial", 0, "Scatter Plot Menu")],
})

# The presentation tools: the photo camera, the key-frame tool and the studio camera director.
TOOLS += [
    ("cameraTool", "Camera", "cameraToolIcon.pvr", "camera", 23,
     "Take pictures of the scene; save them as picture cards or show them on the room's TV.",
     [("CameraToolLogic", "queue", -1)]),
    ("keyFrameTool", "KeyFrame Tool", "keyFrameToolIcon.pvr", "key frames", 24,
     "Record key frames of the scene on a timeline, play them and capture them to a video.",
     [("KeyFrameToolLogic", "queue", -1), ("KeyFrameToolMenuHandler", "always", 0)]),
    ("droneDirectorTool", "Studio Camera", "droneDirectorToolIcon.pvr", "studio camera", 25,
     "Place the studio camera on a selfie stick and steer its teleprompter.",
     [("DroneDirectorToolLogic", "queue", -1), ("DroneDirectorToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "keyFrameTool": "KeyFrameToolScene",
    "droneDirectorTool": "DroneDirectorToolScene",
})
LABELS.update({
    "cameraTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Take Picture")],
    "keyFrameTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Add Keyframe"),
                     ("_dial", 0, "Keyframe Menu")],
    "droneDirectorTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Place Camera"),
                          ("_dial", 0, "Studio Camera Menu")],
})

# The volume tools: the ray caster, the DVID slice and the proofread tool. The DVID slice and
# proofread logic take the touchpad's click and hold for themselves (they have no radial menu),
# so they come before the radial menu, teleport and swipe components, which would otherwise
# take the press or its release.
TOOLS += [
    ("RayCasterTool", "Ray Caster", "rayCasterToolIcon.pvr", "ray caster", 10,
     "Place a box across a sheet to measure its thickness, porosity and density.",
     [("RayCasterToolLogic", "queue", -1), ("RayCasterToolMenuHandler", "always", 0)]),
    ("DVIDSliceTool", "DVID Slice", "dvidSliceToolIcon.pvr", "dvid slice", 11,
     "Lay an oblique slice of the project's DVID volume at the controller and step it.",
     [("DVIDSliceToolLogic", "queue", 7), ("DVIDSliceToolMenuHandler", "always", 0)]),
    ("ProofreadTool", "Proofread", "proofreadToolIcon.pvr", "proofread", 12,
     "Walk the skeleton node by node, marking each checked node.",
     [("ProofreadToolLogic", "queue", 7)]),
]
SCENE_CLASSES.update({
    "DVIDSliceTool": "DVIDSliceToolScene",
    "ProofreadTool": "ProofreadToolScene",
})
LABELS.update({
    "RayCasterTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Place Site"),
                      ("_dial", 0, "Ray Caster Menu")],
    "DVIDSliceTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Place Slice"),
                      ("_dial", 0, "Step / Lock Slice")],
    "ProofreadTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Mark Node"),
                      ("_dial", 0, "Next Node / Undo")],
})

# The mesh tools: the mesh corrector splits, merges and deletes the project's meshes. Its
# logic takes the trigger's release only, after the shared components.
TOOLS += [
    ("MeshCorrectorTool", "Mesh Corrector", "meshCorrectorToolIcon.pvr", "mesh corrector", 15,
     "Split a mesh by a plane, merge two meshes or delete one; keep or discard each edit.",
     [("MeshCorrectorToolLogic", "queue", -1), ("MeshCorrectorToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "MeshCorrectorTool": "MeshCorrectorToolScene",
})
LABELS.update({
    "MeshCorrectorTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Select Mesh"),
                          ("_dial", 0, "Mode / Marker Size")],
})

# The time-frame tools: onion-skin series and per-colour point traces through the frames of a
# time series. Their logic sees every event before the shared components, so that it fills the
# radial menu's show/hide button before the touchpad press opens it.
TOOLS += [
    ("OnionTrackerTool", "Onion Tracker", "onionTrackerToolIcon.pvr", "onion tracker", 16,
     "Follow objects through the frames as numbered point series with onion-skin trails; drag, recolour and "
     "erase their points.",
     [("OnionTrackerToolLogic", "always", 0), ("OnionTrackerToolMenuHandler", "always", 0)]),
    ("PointTracerTool", "Point Tracer", "pointTracerToolIcon.pvr", "point tracer", 17,
     "Place one point per frame and colour; turn the touchpad to step through the frames.",
     [("PointTracerLogic", "always", 0), ("PointTracerToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "OnionTrackerTool": "OnionTrackerToolScene",
    "PointTracerTool": "PointTracerToolScene",
})
LABELS.update({
    "OnionTrackerTool": [("_menu", 0, "Menu"), ("_grip", 0, "Eraser"), ("_trigger", 0, "Place / Drag Point"),
                         ("_dial", 0, "Frame Dial")],
    "PointTracerTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Place Point"),
                        ("_dial", 0, "Frame Wheel")],
})

# The mesh review and mesh selector tools. Their logic sees every event: the review logic
# takes the trigger for its strokes, the selector's gives a pulse on every release, also on the
# touchpad release that picks a radial action.
TOOLS += [
    ("MeshReviewTool", "Mesh Review", "meshReviewToolIcon.pvr", "mesh review", 18,
     "Grade the project's meshes one by one and mark places on them with coloured strokes.",
     [("MeshReviewToolLogic", "always", 0), ("MeshReviewToolMenuHandler", "always", 0)]),
    ("MeshSelectorTool", "Mesh Selector", "meshSelectorToolIcon.pvr", "mesh selector", 19,
     "Pick, hide and reset meshes, turn one into mask voxels and set the tags' opacities.",
     [("MeshSelectorToolLogic", "always", 0), ("MeshSelectorToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "MeshReviewTool": "MeshReviewToolScene",
})
LABELS.update({
    "MeshReviewTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Place Marker"),
                       ("_dial", 0, "Grade / Undo")],
    "MeshSelectorTool": [("_menu", 0, "Menu"), ("_grip", 0, "Last Tool"), ("_trigger", 0, "Select Mesh"),
                         ("_dial", 0, "Hide / Reset / Mask")],
})

# The segmentation tools: the region-of-interest tool. Its logic sees every event before the
# shared components, so that it fills the radial menu before the touchpad press opens it; its
# scene takes the touchpad's touches for the brush-size wheel while the region is locked.
TOOLS += [
    ("RoiTool", "ROI", "roiButton.pvr", "region of interest", 13,
     "Draw and save a region box, then paint, select, merge, delete and dilate masks in it and make meshes from them.",
     [("RoiToolLogic", "always", 0), ("RoiToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "RoiTool": "RoiToolScene",
})
LABELS.update({
    "RoiTool": [("_menu", 0, "Menu"), ("_grip", 0, "Cancel"), ("_grip", 1, "Eraser"), ("_trigger", 0, "Draw ROI"),
                ("_trigger", 1, "Edit Mask"), ("_dial", 0, "ROI Menu"), ("_dial", 1, "Brush Size")],
})

# The neuron tracing tool. Its logic sees every event: the trigger's press places or picks
# nodes without consuming it, so the radial menu still takes a release pointed at a section.
TOOLS += [
    ("SWCTool", "Neuron Tracing", "swcToolIcon.pvr", "neuron tracing", 14,
     "Trace neuron skeletons: place, link, move, retype and delete nodes, snap them to the structure, "
     "trace paths through counting points and run Sholl analyses.",
     [("SWCToolLogic", "always", 0), ("SWCToolMenuHandler", "always", 0)]),
]
SCENE_CLASSES.update({
    "SWCTool": "SWCToolScene",
})
LABELS.update({
    "SWCTool": [("_menu", 0, "Menu"), ("_grip", 0, "Delete Nodes"), ("_trigger", 0, "Place Node"),
                ("_dial", 0, "Radius / Tracing Menu")],
})

# Label colours: the text colour in 0..255, the background in 0..1.
COLOURS = {"font_color": "255 255 255 255", "bg_color": "0.05 0.35 0.75 1"}

# Label offsets in the controller's frame (metres; y up, -z forward), and the point on the
# controller each label's line goes to.
BUTTON_OFFSETS = {
    "_menu": ("0 0.05 0.03 0", "0 0.012 0.02 0"),
    "_grip": ("0.07 -0.02 0.06 0", "0.02 -0.015 0.06 0"),
    "_trigger": ("0 -0.06 -0.04 0", "0 -0.02 -0.03 0"),
    "_dial": ("-0.07 0.03 0.0 0", "0 0.01 0.01 0"),
}
DEVICES = ["vive", "oculus_l", "oculus_r", "win_l", "win_r", "reverb_l", "reverb_r"]
# The radial menu's section labels, in the menu's frame.
RADIAL_OFFSETS = {
    "_up": "0 0.13 0 0",
    "_down": "0 -0.13 0 0",
    "_left": "-0.16 0 0 0",
    "_right": "0.16 0 0 0",
    "_center": "0 0 0.02 0",
}


def attrs(**values):
    return " ".join("%s=%s" % (key, quoteattr(str(value))) for key, value in values.items())


def parameter(name, kind, value):
    return "<parameter %s/>" % attrs(name=name, type=kind, value=value)


def scene_element(indent, scene_class="DefaultToolScene"):
    lines = [indent + "<component %s>" % attrs(**{"class": scene_class, "inputmode": "always",
                                                      "priority": 0})]
    lines.append(indent + "  <handlePrimary>")
    for name, path in CONTROLLER_MODEL.items():
        lines.append(indent + "    " + parameter(name, "string", path))
    lines.append(indent + "    <MovingParts>")
    for part in MOVING_PARTS:
        lines.append(indent + "      <part>")
        for name, value in part.items():
            kind = "float" if name == "scale" else "vec3" if name.startswith("axis") else "string"
            lines.append(indent + "        " + parameter(name, kind, value))
        lines.append(indent + "      </part>")
    lines.append(indent + "    </MovingParts>")
    lines.append(indent + "  </handlePrimary>")
    lines.append(indent + "</component>")
    return lines


def toolchain_xml():
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<!-- Written by tools/maketoolchain.py. -->", "<tools>"]
    for name, display, icon, voice, order, description, own in TOOLS:
        lines.append("  <tool %s>" % attrs(name=name, icon=icon, displayName=display, voiceCmd=voice, order=order))
        lines.append("    <description %s/>" % attrs(text=description))
        lines.extend(scene_element("    ", SCENE_CLASSES.get(name, "DefaultToolScene")))
        for cls, mode, priority in SHARED + own:
            lines.append("    <component %s/>" % attrs(**{"class": cls, "inputmode": mode, "priority": priority}))
        lines.append("  </tool>")
    lines.append("</tools>")
    return "\n".join(lines) + "\n"


def mirrored(offset, left):
    """Left-hand controllers carry their side labels on the other side."""
    x, y, z, w = offset.split()
    if left and not x.startswith("-") and float(x) != 0.0:
        x = "-" + x
    elif left and x.startswith("-"):
        x = x[1:]
    return " ".join((x, y, z, w))


def constants_xml():
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<!-- Written by tools/maketoolchain.py. -->",
             "<constants>", "  <colors>"]
    for name, value in COLOURS.items():
        lines.append("    <vec4 %s/>" % attrs(name=name, value=value))
    lines.append("  </colors>")
    lines.append("  <offsets>")
    for device in DEVICES:
        left = device.endswith("_l")
        lines.append("    <device %s>" % attrs(name=device))
        for suffix, (offset, reference) in BUTTON_OFFSETS.items():
            lines.append("      <vec4 %s/>" % attrs(name=suffix + "_offset", value=mirrored(offset, left)))
            lines.append("      <vec4 %s/>" % attrs(name=suffix + "_ref_offset", value=mirrored(reference, left)))
        lines.append("    </device>")
    lines.append("    <component %s>" % attrs(name="radialMenu"))
    for suffix, offset in RADIAL_OFFSETS.items():
        lines.append("      <vec4 %s/>" % attrs(name=suffix + "_offset", value=offset))
    lines.append("    </component>")
    lines.append("  </offsets>")
    lines.append("  <strings>")
    for tool, labels in LABELS.items():
        lines.append("    <tool %s>" % attrs(name=tool))
        for suffix, state, text in labels:
            lines.append("      <string %s/>" % attrs(name=suffix + "_str", state=state, value=text))
        lines.append("    </tool>")
    lines.append("  </strings>")
    lines.append("</constants>")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, text in (("Toolchain.xml", toolchain_xml()), ("ControllerConstants.xml", constants_xml())):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
