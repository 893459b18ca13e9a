#!/usr/bin/env python3
"""Finishes the description of the LV2 bundle after JUCE 7.0.5's helper has written it.

    FinishLV2Bundle.py BUNDLE_DIR MESSAGE_INPUT_PORT FIRST_PARAMETER_PORT

What JUCE writes, and what this step makes of it (each checked with lv2_validate, Ardour and jalv):
  - the thirteen parameters as patch properties (patch:writable / patch:readable, described as
    lv2:Parameter, switches with lv2:portProperty, which the LV2 schema allows on ports only):
    replaced by one input control port per parameter, in the same order, from
    FIRST_PARAMETER_PORT on (Source/platform/lv2/LV2ControlPorts.cpp serves them); switches become
    lv2:toggled ports, which hosts show as switches;
  - no plug-in class: the plug-in is declared a lv2:DistortionPlugin (and a doap:Project, the
    class that doap:maintainer and doap:release describe);
  - an empty e-mail address, foaf:mbox <>, which hosts resolve to the file itself: removed;
  - the single program's preset stores a property that nothing defines: defined;
  - the window's description lists a feature as extension data and extension data as a feature:
    each moved out of the list where it does not belong; ui:touch is added to its optional
    features (Source/platform/lv2/LV2ControlPorts.cpp sends gestures through it).
The numbers of the two ports that the entry points rely on are checked against what JUCE wrote,
so that a change of JUCE's port layout fails the build instead of shifting every port.
"""

import re
import sys
from pathlib import Path

MARK = "# Finished by cmake/FinishLV2Bundle.py\n"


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
        ports.append("\n".join(lines) + "\n")

    dsp = replace_once(dsp, "\t] ;\n\topts:supportedOption", "\t] , [\n" + "\t] , [\n".join(ports) + "\t] ;\n\topts:supportedOption",
                       "end of the port list")
    dsp = replace_once(dsp, "\ta lv2:Plugin ;\n\tdoap:name", "\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n\tdoap:name",
                       "plug-in class line")
    dsp = replace_once(dsp, "\t\tfoaf:mbox <> ;\n", "", "empty e-mail address")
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


def finish_ui(ui):
    ui = replace_once(ui, "\t\tui:noUserResize ,\n", "", "noUserResize in the extension data")
    # The window writes the parameter ports back, with gestures where the host offers ui:touch.
    return replace_once(ui, "\t\tui:resize ,\n\t\topts:interface ,\n", "\t\tui:resize ,\n\t\tui:touch ,\n",
                        "options interface among the features")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)

    bundle = Path(sys.argv[1])
    message_input_port, first_parameter_port = int(sys.argv[2]), int(sys.argv[3])

    steps = [("dsp.ttl", lambda text: finish_dsp(text, message_input_port, first_parameter_port)),
             ("manifest.ttl", finish_manifest)]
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
