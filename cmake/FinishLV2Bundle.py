#!/usr/bin/env python3
"""Finishes the description of the LV2 bundle after JUCE 7.0.5's helper has written it.

    FinishLV2Bundle.py BUNDLE_DIR MESSAGE_INPUT_PORT FIRST_PARAMETER_PORT [FACTORY_BANK_JSON]

What JUCE writes, and what this step makes of it (each checked with lv2_validate, Ardour and jalv):
  - the thirteen parameters as patch properties (patch:writable / patch:readable, described as
    lv2:Parameter, switches with lv2:portProperty, which the LV2 schema allows on ports only):
    replaced by one input control port per parameter, in the same order, from
    FIRST_PARAMETER_PORT on (Source/platform/lv2/LV2ControlPorts.cpp serves them); switches become
    lv2:toggled ports, which hosts show as switches;
  - no units (JUCE 7.0.5 does not write them): each port gets the unit of its parameter's entry in
    Source/engine/Parameters.h (units:db, units:pc, units:hz), which hosts show beside the value;
  - no plug-in class: the plug-in is declared a lv2:DistortionPlugin (and a doap:Project, the
    class that doap:maintainer and doap:release describe);
  - an empty e-mail address, foaf:mbox <>, which hosts resolve to the file itself: removed;
  - the single program's preset stores a property that nothing defines: defined;
  - the window's description lists a feature as extension data and extension data as a feature:
    each moved out of the list where it does not belong; ui:touch is added to its optional
    features (Source/platform/lv2/LV2ControlPorts.cpp sends gestures through it).
  - the programs' presets (one per program: "Default", then the factory bank) carry only the program
    number: given the factory bank's table, each gets its port values as well (lv2:port with
    pset:value), so that a host that applies a preset moves its controls to the preset's values;
    a program name or parameter that the table and the description do not share fails the build.
The numbers of the two ports that the entry points rely on are checked against what JUCE wrote,
so that a change of JUCE's port layout fails the build instead of shifting every port.
"""

import re
import sys
from pathlib import Path

MARK = "# Finished by cmake/FinishLV2Bundle.py\n"

PARAMETER_TABLE = Path(__file__).resolve().parent.parent / "Source" / "engine" / "Parameters.h"
LV2_UNITS = {"dB": "units:db", "%": "units:pc", "Hz": "units:hz"}
UNITS_PREFIX = "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"


def fail(message):
    sys.exit(f"FinishLV2Bundle.py: {message}")


def replace_once(text, old, new, what):
    if text.count(old) != 1:
        fail(f"expected exactly one {what} in the description JUCE wrote")
    return text.replace(old, new)


def number(text):
    value = float(text)
    return repr(value)   # always with a decimal point: an xsd:decimal, like the ports JUCE writes


def read_parameters(dsp):
    """The parameters JUCE described, in its order (that of patch:writable)."""
    blocks = {}
    pattern = re.compile(r"^plug:(\w+)\n\ta lv2:Parameter ;\n(.*?) \.\n\n", re.S | re.M)
    for match in pattern.finditer(dsp):
        body = match.group(2)
        field = lambda name: re.search(r"\t" + name + r" (\S+?)\s*;?\s*$", body, re.M)
        label = re.search(r'rdfs:label "([^"]*)"', body).group(1)
        blocks[match.group(1)] = {
            "label": label,
            "default": number(field("lv2:default").group(1)),
            "minimum": number(field("lv2:minimum").group(1)),
            "maximum": number(field("lv2:maximum").group(1)),
            "toggled": "lv2:toggled" in body,
            "text": match.group(0),
        }

    writable = re.search(r"\tpatch:writable\n(.*?) ;\n", dsp, re.S)
    if writable is None:
        fail("no patch:writable list")
    order = re.findall(r"plug:(\w+)", writable.group(1))
    if sorted(order) != sorted(blocks):
        fail("the writable list and the parameter descriptions differ")
    return [(symbol, blocks[symbol]) for symbol in order]


def parameter_units():
    """ID -> LV2 unit (None for a plain number or a switch), from the plug-in's parameter table."""
    table = PARAMETER_TABLE.read_text(encoding="utf-8")
    entries = re.findall(r'\bconstexpr\s+Definition\s+\w+\s*\{\s*"(\w+)"\s*,\s*"[^"]*"\s*,\s*"([^"]*)"', table)
    if not entries:
        fail(f"no parameters found in {PARAMETER_TABLE}")
    units = {}
    for parameter_id, unit in entries:
        if unit and unit not in LV2_UNITS:
            fail(f'{parameter_id}: no LV2 unit for "{unit}"')
        units[parameter_id] = LV2_UNITS.get(unit)
    return units


def port_indices(dsp):
    """Port symbol -> index, from the blocks of the port list."""
    ports = dsp[dsp.index("\tlv2:port [\n"):]
    indices = {}
    for block in ports.split("\t] , [\n"):
        index = re.search(r"\tlv2:index (\d+) ;", block)
        symbol = re.search(r'\tlv2:symbol "(\w+)" ;', block)
        if index and symbol:
            indices[symbol.group(1)] = int(index.group(1))
    return indices


def finish_dsp(dsp, message_input_port, first_parameter_port):
    parameters = read_parameters(dsp)
    units = parameter_units()
    unknown = [symbol for symbol, _ in parameters if symbol not in units]
    if unknown:
        fail(f"not in {PARAMETER_TABLE.name}: {', '.join(unknown)}")

    indices = port_indices(dsp)
    if indices.get("in") != message_input_port:
        fail(f'JUCE put its message input "in" at {indices.get("in")}, the entry points expect {message_input_port}')
    if max(indices.values()) + 1 != first_parameter_port:
        fail(f"JUCE's ports end at {max(indices.values())}, the entry points put the parameters from {first_parameter_port}")

    for _, p in parameters:
        dsp = dsp.replace(p["text"], "")
    dsp = re.sub(r"\tpatch:(writable|readable)\n.*? ;\n", "", dsp, flags=re.S)

    ports = []
    for offset, (symbol, p) in enumerate(parameters):
        lines = ["\t\ta lv2:InputPort , lv2:ControlPort ;",
                 f"\t\tlv2:index {first_parameter_port + offset} ;",
                 f'\t\tlv2:symbol "{symbol}" ;',
                 f'\t\tlv2:name "{p["label"]}" ;',
                 f'\t\tlv2:default {p["default"]} ;',
                 f'\t\tlv2:minimum {p["minimum"]} ;',
                 f'\t\tlv2:maximum {p["maximum"]} ;']
        if p["toggled"]:
            lines.append("\t\tlv2:portProperty lv2:toggled ;")
        if units[symbol]:
            lines.append(f"\t\tunits:unit {units[symbol]} ;")
        ports.append("\n".join(lines) + "\n")

    dsp = replace_once(dsp, "\t] ;\n\topts:supportedOption", "\t] , [\n" + "\t] , [\n".join(ports) + "\t] ;\n\topts:supportedOption",
                       "end of the port list")
    dsp = replace_once(dsp, "\ta lv2:Plugin ;\n\tdoap:name", "\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n\tdoap:name",
                       "plug-in class line")
    dsp = replace_once(dsp, "\t\tfoaf:mbox <> ;\n", "", "empty e-mail address")
    if not re.search(r"^@prefix units:", dsp, re.M):
        dsp = replace_once(dsp, "@prefix lv2:", UNITS_PREFIX + "@prefix lv2:", "lv2 prefix")
    return dsp


def finish_manifest(manifest):
    program = re.search(r"<(\S+:Program)>", manifest)
    if program is None:
        return manifest   # no preset, nothing stored
    manifest = replace_once(manifest, "@prefix xsd:", "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n@prefix xsd:",
                            "xsd prefix")
    return manifest + (f"<{program.group(1)}>\n"
                       "\ta rdf:Property ;\n"
                       '\trdfs:label "Program" ;\n'
                       "\trdfs:range xsd:int .\n")


def port_defaults(dsp, first_parameter_port):
    """Parameter port symbol -> default, from the finished port list, in port order."""
    pattern = re.compile(r'\tlv2:index (\d+) ;\n\t\tlv2:symbol "(\w+)" ;\n\t\tlv2:name "[^"]*" ;\n\t\tlv2:default (\S+) ;')
    return {symbol: default for index, symbol, default in pattern.findall(dsp) if int(index) >= first_parameter_port}


def add_program_port_values(manifest, dsp, first_parameter_port, bank_path):
    """Gives each program's preset the port values of its settings (see the module's comment)."""
    import json

    defaults = port_defaults(dsp, first_parameter_port)
    if len(defaults) != 13:
        fail(f"found {len(defaults)} parameter ports with defaults, expected 13")
    programs = [("Default", {})] + [(p["name"], p["values"]) for p in json.loads(Path(bank_path).read_text())["presets"]]

    pattern = re.compile(r'(\trdfs:label "([^"]*)" ;\n)(\tstate:state \[ <\S+:Program> "(\d+)"\^\^xsd:int ; \] \.\n)')
    found = pattern.findall(manifest)
    if [(label, int(index)) for _, label, _, index in found] != [(name, i) for i, (name, _) in enumerate(programs)]:
        fail("the programs in the description are not Default and then the factory bank: "
             + ", ".join(label for _, label, _, _ in found))

    def with_ports(match):
        name, values = programs[int(match.group(4))]
        unknown = sorted(set(values) - set(defaults))
        if unknown:
            fail(f'factory preset "{name}" sets {", ".join(unknown)}, which no port is')
        ports = " ,\n\t\t".join(f'[ lv2:symbol "{symbol}" ; pset:value {number(values.get(symbol, default))} ]'
                           for symbol, default in defaults.items())
        return match.group(1) + f"\tlv2:port {ports} ;\n" + match.group(3)

    return pattern.sub(with_ports, manifest)


def finish_ui(ui):
    ui = replace_once(ui, "\t\tui:noUserResize ,\n", "", "noUserResize in the extension data")
    # The window writes the parameter ports back, with gestures where the host offers ui:touch.
    return replace_once(ui, "\t\tui:resize ,\n\t\topts:interface ,\n", "\t\tui:resize ,\n\t\tui:touch ,\n",
                        "options interface among the features")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)

    bundle = Path(sys.argv[1])
    message_input_port, first_parameter_port = int(sys.argv[2]), int(sys.argv[3])
    bank_path = sys.argv[4] if len(sys.argv) == 5 else None

    def manifest_step(text):
        text = finish_manifest(text)
        if bank_path is not None:   # dsp.ttl is finished by now: its ports are the parameters
            text = add_program_port_values(text, (bundle / "dsp.ttl").read_text(), first_parameter_port, bank_path)
        return text

    steps = [("dsp.ttl", lambda text: finish_dsp(text, message_input_port, first_parameter_port)),
             ("manifest.ttl", manifest_step)]
    if (bundle / "ui.ttl").exists():
        steps.append(("ui.ttl", finish_ui))

    for name, finish in steps:
        path = bundle / name
        text = path.read_text()
        if text.startswith(MARK):
            continue   # JUCE's helper did not run again since the last time
        path.write_text(MARK + finish(text))


if __name__ == "__main__":
    main()
