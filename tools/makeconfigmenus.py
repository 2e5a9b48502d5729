#!/usr/bin/env python3
"""Writes the configuration menu's panels: the root "ConfigMenu.xml" (five tab buttons, each
with its caption and "ActiveLine", the close button and "TabContent"), one document per tab
whose "ScrollingList" holds that tab's controls one row after another, and the two audio device
row templates. The controls are listed once here, by kind, with the element and action names
the menu uses.

usage: makeconfigmenus.py FOLDER
writes FOLDER/ConfigMenu.xml, FOLDER/ConfigMenu_<Tab>.xml, FOLDER/Audio<Input|Output>ListItem.xml
"""
import os
import sys
from xml.sax.saxutils import quoteattr

TABS = [
    ("button_generalTab", "GeneralLabel", "General"),
    ("button_octreeTab", "OctreeLabel", "Rendering"),
    ("button_captureTab", "VideoLabel", "Video"),
    ("button_audioTab", "AudioLabel", "Audio"),
    ("button_controllerTab", "ControllerLabel", "Controller"),
]

# Rows: ("check", element, action, text) | ("slider", element, action, label, text, min, max)
#       | ("stepper", label, previous action, next action, text) | ("button", element, action, text)
#       | ("label", element, text) | ("list", element, height rows) | ("meter",)
GENERAL = [
    ("check", "check_swc_loop", "loop_control", "Loop skeleton tracing"),
    ("check", "check_component_color", "single_color_swc", "Colour skeleton components"),
    ("check", "scaleBar", "scaleBar", "Scale bar"),
    ("check", "distanceFade", "distanceFade", "Fade with distance"),
    ("check", "RenderToolsForScreenshot", "RenderToolsForScreenshot", "Tools in screenshots"),
    ("check", "demoMode", "demoMode", "Demo mode"),
    ("check", "cutSWC", "cutSWC", "Cut skeletons"),
    ("check", "check_cutMesh", "volaction_cutMesh", "Cut meshes"),
    ("check", "check_interpolateVoxels", "interpolateVoxels", "Interpolate voxels"),
    ("check", "check_renderInsideOfMeshes", "renderInsideOfMeshes", "Render inside of meshes"),
    ("check", "check_showBoundingBox", "showBoundingBox", "Bounding box"),
    ("check", "check_showCitation", "showCitation", "Citation"),
    ("check", "check_showLabels", "showLabels", "Labels"),
    ("check", "check_watertight", "watertightROI", "Watertight regions"),
    ("check", "check_showButtonLabels", "showButtonLabels", "Button labels"),
    ("check", "check_colorBlind", "colorBlind", "Colour-blind colours"),
    ("check", "check_hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault", "Hide key-frame marks"),
    ("check", "check_enableTexMeshShading", "enableTexMeshShading", "Textured mesh shading"),
    ("check", "check_pdbChainColoring", "pdbChainColoring", "Colour structure chains"),
    ("check", "check_enablePDBInteraction", "enablePDBInteraction", "Structure interaction"),
    ("check", "check_useDifferenceShader", "useDifferenceShader", "Difference render"),
    ("slider", "RadiusSizeSlider", "radiusMultiplier", "radius_multiplier_value", "Radius", 0.1, 5.0),
    ("slider", "CutSurfaceOffsetSlider", "surfaceCutOffset", "surfaceCutOffset_label", "Cut offset", 0.0, 10.0),
    ("slider", "menuBrightnessSlider", "menuBrightness", "menuBrightnessValue", "Menu brightness", 0.1, 1.0),
    ("slider", "headClippingRadiusSlider", "headClippingRadius", "headClippingRadiusValue", "Head clipping", 0.0, 3.0),
    ("button", "button_startExhibitMode", "button_startExhibitMode", "Start exhibit mode"),
]
RENDERING = [
    ("stepper", "label_workingset_size", "volaction_dec_workingset", "volaction_inc_workingset", "Working set"),
    ("stepper", "label_maxdepth", "volaction_dec_maxdepth", "volaction_inc_maxdepth", "Maximum depth"),
    ("check", "check_showSubBoundingBoxes", "showSubBoundingBoxes", "Brick boxes"),
    ("check", "check_forceIsotropicity", "forceIsotropicity", "Isotropic voxels"),
    ("stepper", "label_skybox_name", "skybox_prev", "skybox_next", "Sky"),
    ("check", "check_enable_greenscreen", "enableGreenScreen", "Green screen"),
    ("check", "check_keepTVandFloor", "keepTVandFloor", "Keep screen and floor"),
    ("check", "check_showRoom", "showRoom", "Room"),
    ("stepper", "label_table", "table_prev", "table_next", "Table"),
    ("stepper", "chair_label", "remove_chair", "add_chair", "Chairs"),
    ("check", "check_enable_fxaa", "enableFXAA", "FXAA"),
    ("check", "check_enable_msaa", "enableMSAA", "MSAA"),
    ("check", "check_manual_brightness", "autoBrightness", "Automatic room brightness"),
    ("slider", "skyboxBrightnessSlider", "skyboxBrightness", "skyboxBrightnessValue", "Sky brightness", 0.0, 1.0),
    ("slider", "roomBrightnessSlider", "roomBrightness", "roomBrightnessValue", "Room brightness", 0.0, 1.0),
    ("slider", "FoveationSlider", "Foveation", "FoveationValue", "Foveation", 1.0, 4.0),
]
VIDEO = [
    ("stepper", "label_current_capture_mode", "vidcapture_decrease_state", "vidcapture_increase_state", "Mode"),
    ("stepper", "label_current_resolution", "vidcapture_decrease_resolution", "vidcapture_increase_resolution",
     "Resolution"),
    ("stepper", "label_current_framerate", "vidcapture_decrease_framerate", "vidcapture_increase_framerate",
     "Frame rate"),
    ("slider", "BitRateSlider", "captureBitRate", "capture_bitRate_value", "Bit rate", 1.0, 50.0),
    ("slider", "CameraSmoothingSlider", "captureCameraSmoothing", "camera_smoothing_value", "Camera smoothing",
     1.0, 5.0),
    ("check", "check_dataQuality", "captureDataQuality", "Full data quality"),
    ("check", "check_msaa", "useMSAA", "Multisampling"),
    ("buttons", [("button_stereo4096", "stereoResolution", "4096", "Stereo 4096"),
                 ("button_stereo5120", "stereoResolution", "5120", "Stereo 5120"),
                 ("button_capture1080", "captureResolution", "1080", "Capture 1080"),
                 ("button_capture2160", "captureResolution", "2160", "Capture 2160")]),
]
AUDIO = [
    ("label", "audio_input_title", "Microphone"),
    ("list", "audio_input_list_container", 3),
    ("meter",),
    ("label", "audio_output_title", "Speakers"),
    ("list", "audio_output_list_container", 3),
    ("button", "button_audioOutputTest", "button_audioOutputTest", "Test tone"),
    ("check", "check_useSpatialAudio", "useSpatialAudio", "Spatial audio"),
]
CONTROLLER = [
    ("slider", "controllerSmoothingSlider", "controllerSmoothingSlider", "controllerSmoothingValue",
     "Controller smoothing", 1.0, 5.0),
    ("stepper", "option_label_hand", "switch_hand", "switch_hand", "Wrist menu hand"),
]
DOCUMENTS = [("ConfigMenu_General.xml", GENERAL), ("ConfigMenu_Octree.xml", RENDERING),
             ("ConfigMenu_VideoCapture.xml", VIDEO), ("ConfigMenu_Audio.xml", AUDIO),
             ("ConfigMenu_Controller.xml", CONTROLLER)]

ROW = 60  # points per row


def label(name, text, left, width, align="LEFT", font="Small"):
    return (f'<element name={quoteattr(name)} class="Label" font="{font}" align0="{align}" align1="VCENTER" '
            f'text={quoteattr(text)}><position left.rel="{left}" top.rel="0" width.rel="{width}" height.rel="100"/>'
            f'</element>')


def button(name, action, text, left, width, argument=""):
    arg = f' argument={quoteattr(argument)}' if argument else ""
    return (f'<element name={quoteattr(name)} class="Button" action={quoteattr(action)}{arg}>'
            f'<proxy shader="GUIQuad" color="$FaintBackground"/>'
            f'<position left.rel="{left}" top.rel="10" width.rel="{width}" height.rel="80"/>'
            f'{label(name + "_text", text, 0, 100, "HCENTER")}</element>')


def row(index, body, height_rows=1):
    return (f'<element name="row{index}" class="Static"><position left.rel="2" top.pt="{index * ROW}" right.rel="2" '
            f'height.pt="{ROW * height_rows - 6}"/>{body}</element>')


def control(kind):
    k = kind[0]
    if k == "check":
        _, element, action, text = kind
        return (f'<element name={quoteattr(element)} class="CheckBox" action={quoteattr(action)} checked="false">'
                f'<proxy shader="GUICheckBox" color="$CheckBoxColor"/>'
                f'<position left.rel="0" top.rel="15" height.rel="70" constAspect.abs="1"/></element>'
                + label(element + "Label" if element != "check_useDifferenceShader" else "useDifferenceShaderLabel",
                        text, 8, 80))
    if k == "slider":
        _, element, action, value, text, lo, hi = kind
        return (label(element + "Title", text, 0, 30)
                + f'<element name={quoteattr(element)} class="ScrubbingSlider" min="{lo}" max="{hi}" '
                  f'action={quoteattr(action)}><proxy shader="GUIQuad" color="$TrackColor"/>'
                  f'<position left.rel="31" top.rel="35" width.rel="50" height.rel="30"/>'
                  f'<element name={quoteattr(element + "Knob")} class="Static"><proxy shader="GUIQuad" '
                  f'color="$KnobColor"/><position left.abs="0" top.rel="-60" height.rel="220" '
                  f'constAspect.abs="0.6"/></element></element>'
                + label(value, "", 83, 17, "RIGHT"))
    if k == "stepper":
        _, value, previous, following, text = kind
        return (label(value + "Title", text, 0, 30) + button(value + "_prev", previous, "<", 31, 8)
                + label(value, "", 40, 30, "HCENTER") + button(value + "_next", following, ">", 71, 8))
    if k == "button":
        _, element, action, text = kind
        return button(element, action, text, 0, 40)
    if k == "buttons":
        return "".join(button(e, a, t, 25 * i, 23, arg) for i, (e, a, arg, t) in enumerate(kind[1]))
    if k == "label":
        return label(kind[1], kind[2], 0, 100, font="Medium")
    if k == "list":
        return (f'<element name={quoteattr(kind[1])} class="ScrollWindow" direction="vertical">'
                f'<proxy shader="GUIQuad" color="$ListBackground"/>'
                f'<position left.rel="0" top.rel="0" width.rel="100" height.rel="100"/></element>')
    if k == "meter":
        bars = "".join(f'<element name="input{n}" class="Static"><proxy shader="GUIQuad" color="$AccentSolid"/>'
                       f'<position left.rel="{40 + 4 * n}" bottom.rel="0" width.rel="3" height.rel="5"/></element>'
                       for n in range(1, 6))
        return label("inputMeterTitle", "Level", 0, 30) + bars
    raise ValueError(k)


def document(name, rows):
    parts = []
    index = 0
    for kind in rows:
        height = kind[2] if kind[0] == "list" else 1
        parts.append(row(index, control(kind), height))
        index += height
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<!-- Written by tools/makeconfigmenus.py. -->\n'
            f'<body name={quoteattr(name)}><element name="ScrollingList" class="ScrollWindow" '
            f'direction="vertical" internalLengthPt="{index * ROW}"><position left.rel="0" top.rel="0" '
            f'width.rel="100" height.rel="100"/>{"".join(parts)}</element></body>\n')


def root():
    tabs = []
    for i, (element, caption, text) in enumerate(TABS):
        tabs.append(f'<element name="{element}" class="Button" action="{element}"><proxy shader="GUIQuad" '
                    f'color="$FaintBackground"/><position left.rel="{1 + 17 * i}" top.rel="1" width.rel="16" '
                    f'height.rel="9"/>{label(caption, text, 0, 100, "HCENTER", "Medium")}'
                    f'<element name="ActiveLine" class="Static"><proxy shader="GUIQuad" color="$Accent"/>'
                    f'<position left.rel="0" bottom.rel="0" width.rel="100" height.rel="6"/></element></element>')
    close = ('<element name="CloseButton" class="Button" action="volaction_close"><proxy shader="GUIQuad" '
             'color="$RedButton"/><position right.rel="1" top.rel="1" width.rel="6" height.rel="9"/>'
             + label("CloseLabel", "X", 0, 100, "HCENTER") + '</element>')
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!-- Written by tools/makeconfigmenus.py: the tab buttons '
            'and "TabContent", which shows the chosen tab\'s "ScrollingList". -->\n<body name="ConfigMenu">'
            '<element name="Background" class="Static"><proxy shader="GUIQuad" color="$PanelBackground"/>'
            '<position left.rel="0" top.rel="0" width.rel="100" height.rel="100"/>' + "".join(tabs) + close
            + '<element name="TabContent" class="Static"><position left.rel="1" top.rel="12" right.rel="1" '
            'bottom.rel="1"/></element></element></body>\n')


def device_row(name, action):
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<!-- Written by tools/makeconfigmenus.py: one audio device '
            f'row; the menu gives "item_root" the device name. -->\n<body name="{name}">'
            f'<element name="item_root" class="Button" action="{action}"><proxy shader="GUIQuad" '
            f'color="$FaintBackground"/><position left.rel="0" top.pt="0" right.rel="0" height.pt="74"/>'
            f'{label("item_name", "", 4, 92)}</element></body>\n')


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    files = {"ConfigMenu.xml": root(), "AudioInputListItem.xml": device_row("AudioInputListItem", "select_audio_input"),
             "AudioOutputListItem.xml": device_row("AudioOutputListItem", "select_audio_output")}
    for name, rows in DOCUMENTS:
        files[name] = document(name[:-4], rows)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
