#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The descriptions that Kdenlive and Shotcut need to list vadozadi.so fit the filter.

Kdenlive's effect XML: its parameter names, defaults, list entries and the ends of its ranges
are what vadozadi.so takes; Kdenlive 22.12 shows a stored value times its factor and takes no
offset, so no parameter has one, each default shows as the effect's, and the phase is Phase
Degrees (Phase stays at its default). An MLT project with values set as Kdenlive stores them
renders through melt to vadozadi-render's picture. Shotcut's panel (ui.qml): it names every
parameter of the filter but Phase Degrees (its own code takes Phase's offset), with the
filter's list entries and the same scales as Kdenlive's.

Usage: host_descriptions.py FREI0R_DIR EFFECT_XML SHOTCUT_DIR VADOZADI_RENDER PHOTO WORK_DIR
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p),
                ("plugin_type", ctypes.c_int), ("color_model", ctypes.c_int),
                ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int),
                ("explanation", ctypes.c_char_p)]


# What Kdenlive shows by default for each number: the effect's defaults in its own units.
EFFECT_DEFAULTS = {"Smoothness": 4, "Sample A X": 25, "Sample A Y": 25, "Sample B X": 75,
                   "Sample B Y": 75, "Phase Degrees": 0}


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class Filter:
    """vadozadi.so through its frei0r functions, as a host calls them."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.f0r_construct.restype = ctypes.c_void_p
        self.lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
        self.lib.f0r_destruct.argtypes = [ctypes.c_void_p]
        self.lib.f0r_get_param_info.argtypes = [ctypes.POINTER(ParamInfo), ctypes.c_int]
        for name in ("f0r_get_param_value", "f0r_set_param_value"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        self.lib.f0r_get_plugin_info.argtypes = [ctypes.POINTER(PluginInfo)]
        self.lib.f0r_init()
        plugin = PluginInfo()
        self.lib.f0r_get_plugin_info(ctypes.byref(plugin))
        self.params = []
        for index in range(plugin.num_params):
            info = ParamInfo()
            self.lib.f0r_get_param_info(ctypes.byref(info), index)
            self.params.append((info.name.decode(), info.type))

    def value(self, instance, index, given=None):
        """The parameter's value after setting `given` (when not None) on a fresh instance."""
        is_text = self.params[index][1] == 4
        if given is not None:
            holder = ctypes.c_char_p(given.encode()) if is_text else ctypes.c_double(given)
            self.lib.f0r_set_param_value(instance, ctypes.byref(holder), index)
        holder = ctypes.c_char_p() if is_text else ctypes.c_double(-12345.0)
        self.lib.f0r_get_param_value(instance, ctypes.byref(holder), index)
        return holder.value.decode() if is_text else holder.value


def check_shotcut(filt, shotcut_dir, kdenlive_params):
    meta = open(os.path.join(shotcut_dir, "meta.qml")).read()
    check('mlt_service: "frei0r.vadozadi"' in meta, "Shotcut's entry names frei0r.vadozadi")
    check('qml: "ui.qml"' in meta, "Shotcut's entry names its panel ui.qml")
    ui = open(os.path.join(shotcut_dir, "ui.qml")).read()
    # Shotcut's Fusion style draws a plain ComboBox's text in the disabled colour unless the
    # box takes the system palette's button text.
    boxes = len(re.findall(r"\bComboBox\s*\{", ui))
    fixed = len(re.findall(r"palette\.buttonText:\s*systemPalette\.buttonText", ui))
    check(boxes > 0 and fixed == boxes and "SystemPalette" in ui,
          f"Shotcut's {boxes} drop-downs take the system palette's enabled text colour")
    # The panel's two tables are JavaScript literals in JSON's syntax: one object a line.
    rows = [json.loads(line.strip().rstrip(",")) for line in ui.splitlines()
            if re.match(r'\s*\{"name": ', line)]
    names = {row["name"] for row in rows}
    check(names == {name for name, _ in filt.params} - {"Phase Degrees"},
          f"Shotcut's panel sets every parameter of the filter but Phase Degrees: {sorted(names)}")
    kdenlive = {p.get("name"): p for p in kdenlive_params}
    for row in rows:
        if row["name"] == "Phase":
            # The panel's own offset: 0..1 is -360..+360 degrees, the default no shift.
            check(row["scale"] == 720 and row["offset"] == -360 and row["min"] == -360 and
                  row["max"] == 360 and row["value"] == 0,
                  "Shotcut's Phase: the filter's 0..1 for -360..+360 degrees, default 0")
            continue
        param = kdenlive.get(row["name"])
        if param is None:
            check(False, f"Shotcut's {row['name']} is not in Kdenlive's description")
            continue
        if "entries" in row:
            check(row["entries"] == param.get("paramlist").split(";") and
                  row["value"] == param.get("default"),
                  f"Shotcut's {row['name']}: Kdenlive's entries and default")
        else:
            same = (row["scale"] == float(param.get("factor")) and
                    row["offset"] == float(param.get("offset", "0")) and
                    row["min"] == float(param.get("min")) and
                    row["max"] == float(param.get("max")) and
                    (row["value"] - row["offset"]) / row["scale"] == float(param.get("default")))
            check(same, f"Shotcut's {row['name']}: Kdenlive's scale, range and default")


def main():
    frei0r_dir, effect_xml, shotcut_dir, render, photo, work = sys.argv[1:7]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, FREI0R_PATH=frei0r_dir, LADSPA_PATH="/nonexistent")
    filt = Filter(os.path.join(frei0r_dir, "vadozadi.so"))
    effect = ET.parse(effect_xml).getroot()
    check(effect.get("tag") == "frei0r.vadozadi", "the effect names the MLT service frei0r.vadozadi")

    params = effect.findall("parameter")
    names = [p.get("name") for p in params]
    filter_names = [name for name, _ in filt.params]
    check(names == [name if name != "Phase" else "Phase Degrees" for name in filter_names[:-1]],
          f"the parameters are the filter's, in its order, Phase as Phase Degrees: {names}")
    check(not any(p.get("offset") for p in params),
          "no parameter has an offset, which Kdenlive 22.12 does not apply")
    for param in params:
        name = param.get("name")
        index = filter_names.index(name)
        instance = filt.lib.f0r_construct(64, 48)
        if param.get("type") == "list":
            default = filt.value(instance, index)
            check(param.get("default") == default, f"{name}: default {param.get('default')}")
            for entry in param.get("paramlist").split(";"):
                check(filt.value(instance, index, entry) == entry,
                      f"{name}: entry {entry} is taken as it is")
        else:
            default = filt.value(instance, index)
            check(float(param.get("default")) == default, f"{name}: default {param.get('default')}")
            factor = float(param.get("factor", "1"))
            check(float(param.get("default")) * factor == EFFECT_DEFAULTS[name],
                  f"{name}: Kdenlive shows the effect's default {EFFECT_DEFAULTS[name]}")
            # Kdenlive shows value x factor, so its ends are these values.
            ends = [float(param.get(end)) / factor for end in ("min", "max")]
            for end in ends:
                check(filt.value(instance, index, end) == end, f"{name}: the end {end} is taken")
            if name == "Smoothness":
                check(ends == [0.0, 1.0], f"{name}: Kdenlive's range is the filter's 0..1")
            if name == "Phase Degrees":
                check(ends[0] < 0 < ends[1], f"{name}: Kdenlive takes negative phases")
        filt.lib.f0r_destruct(instance)

    check_shotcut(filt, shotcut_dir, params)

    # A project as Kdenlive stores it: the values on the filter's scales.
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", photo, "-vf",
                    "crop=592:400:0:0,format=rgba", "-frames:v", "1", "-y",
                    f"{work}/in.png"], check=True)
    shown = {"Property": "Hue", "Smoothness": 12, "Sample A X": 12.5, "Sample A Y": 25,
             "Sample B X": 87.5, "Sample B Y": 75, "Phase Degrees": -90, "Color Loop": "BAB",
             "Quality": "low"}
    properties = ""
    for param in params:
        value = shown[param.get("name")]
        if param.get("type") != "list":
            value = repr(value / float(param.get("factor", "1")))
        properties += f'    <property name="{param.get("name")}">{value}</property>\n'
    with open(f"{work}/project.mlt", "w") as project:
        project.write(f"""<?xml version="1.0"?>
<mlt>
  <profile width="592" height="400" frame_rate_num="25" frame_rate_den="1" progressive="1"
           sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="37"
           display_aspect_den="25" colorspace="709"/>
  <producer id="photo" in="0" out="0">
    <property name="resource">{work}/in.png</property>
    <filter id="vadozadi">
    <property name="mlt_service">frei0r.vadozadi</property>
{properties}    </filter>
  </producer>
</mlt>
""")
    melt = subprocess.run(["melt", "-silent", f"{work}/project.mlt", "-consumer",
                           f"avformat:{work}/melt_%d.png", "vcodec=png", "pix_fmt=rgba",
                           "real_time=0"],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    rendered = melt.returncode == 0 and os.path.exists(f"{work}/melt_1.png")
    check(rendered, "melt renders the project" + ("" if rendered else ": " + melt.stderr))
    subprocess.run([render, f"{work}/in.png", "-o", f"{work}/render.png", "-d", "8", "-q",
                    "-p", "Property=Hue", "-p", "Smoothness=12", "-p", "Sample A=74,100",
                    "-p", "Sample B=518,300", "-p", "Phase=-90", "-p", "Color Loop=BAB",
                    "--quality", "low"], check=True)

    def rgba(image):
        return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", image, "-f", "rawvideo",
                               "-pix_fmt", "rgba", "-"], check=True, capture_output=True).stdout

    if not failures:
        got, expected = rgba(f"{work}/melt_1.png"), rgba(f"{work}/render.png")
        check(got == expected, "the project's frame equals vadozadi-render's")
        check(got != rgba(f"{work}/in.png"), "the project's frame is not the input")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
