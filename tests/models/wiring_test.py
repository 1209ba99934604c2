#!/usr/bin/env python3
"""--model, --params, --param and --method in the three programs.

    wiring_test.py BUILD SOURCE

Refusals (one line, exit status 1), a trial vector of the minimiser outside
a logarithm's domain (a failed step, not the end of the run), a fit that
does not converge (reported so, exit 0), the plateau by either minimiser,
the bootstrap and its replicates through the chosen minimiser, and the
tables of curvecalc.
"""
import json
import os
import subprocess
import sys
import tempfile

BUILD, SOURCE = sys.argv[1], sys.argv[2]
failures = []


def program(name):
    return os.path.join(BUILD, "bin", name)


def run(folder, words, env=None):
    environment = dict(os.environ, FIT_CLOCK="13:45:30.25")
    environment.update(env or {})
    done = subprocess.run([program(words[0])] + words[1:], cwd=folder, capture_output=True,
                          env=environment)
    if done.stderr:
        failures.append("%s: wrote to standard error: %r" % (words, done.stderr))
    return done.returncode, done.stdout.decode("utf-8", errors="replace")


def expect(label, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (label, detail))


def write(folder, name, text):
    with open(os.path.join(folder, name), "w", newline="") as f:
        f.write(text.replace("\n", "\r\n"))


def puromycin_treated():
    import csv
    rows = csv.DictReader(open(os.path.join(SOURCE, "examples", "puromycin.csv")))
    return "".join("%s %s\n" % (r["conc"], r["rate"]) for r in rows if r["state"] == "treated")


# Each refusal: the arguments after the program and the stem, its one line.
REFUSALS = [
    (["--model", "a*(x+b"], "--model: column 7: expected ')'"),
    (["--model", "foo(x)*a"], "--model: column 1: unknown function 'foo'"),
    (["--model", "a*x", "--params", "a,c"], "--params: column 3: 'c' is not a parameter of the formula"),
    (["--model", "hill", "--params", "Vm,K,n"],
     "--params: only for a formula: hill has its own parameters"),
    (["--params", "a"], "--params: only for a formula: plateau has its own parameters"),
    (["--model", "a*exp(-b*x)"], "no starting guess for a: give it in STEM.cst or as --param a=VALUE"),
    (["--model", "a*exp(-b*x)", "--param", "a=1"],
     "no starting guess for b: give it in STEM.cst or as --param b=VALUE"),
    (["--model", "michaelis-menten", "--param", "V=1"],
     "--param: 'V' is not a parameter of the model (Vm, K)"),
    (["--model", "a*x", "--start", "auto"],
     "--start auto: a formula has no self-start; give a guess for every parameter"),
    # A 17th parameter, where it first appears.
    (["--model", "a+b+c+d+f+g+h+i+j+k+l+m+n+o+q+r+s*x"],
     "--model: column 33: more than 16 parameters"),
]


def test_refusals(folder):
    write(folder, "pur.dat", puromycin_treated())
    write(folder, "pur.cst", "1000\n1e-12\n")
    for program_name in ("curvefit", "bootfit"):
        for extra, line in REFUSALS:
            words = [program_name, "pur"] + (["10"] if program_name == "bootfit" else []) + extra
            status, out = run(folder, words)
            expect("%s: status" % words, status == 1, str(status))
            expect("%s: last line" % words, out.endswith(line + "\r\n"), repr(out[-200:]))
            expect("%s: no fit" % words,
                   "program exited after" not in out and "it took" not in out, repr(out[-200:]))
    write(folder, "three.cst", "1000\n1e-12\n1\n2\n3\n")
    write(folder, "three.dat", puromycin_treated())
    status, out = run(folder, ["curvefit", "three", "--model", "michaelis-menten"])
    expect("three guesses for two parameters", status == 1 and out.endswith(
        "3 starting guesses for a model of 2 parameters (Vm, K)\r\n"), repr(out[-120:]))
    for words, line in [
        (["--method", "newton"], "option --method: bad value newton"),
        (["--param", "Vm"], "option --param: bad value Vm (NAME=VALUE)"),
        (["--param", "Vm=abc"], "option --param: bad value Vm=abc (NAME=VALUE)"),
    ]:
        status, out = run(folder, ["curvefit", "pur", "--model", "michaelis-menten"] + words)
        expect("%s: status" % words, status == 1, str(status))
        expect("%s: message" % words, out.startswith(line + "\r\n"), repr(out[:200]))


def fit_json(folder, words, env=None):
    status, out = run(folder, words + ["--json", "fit.json"], env)
    if status != 0:
        failures.append("%s: status %d: %s" % (words, status, out[-300:]))
        return None, out
    with open(os.path.join(folder, "fit.json"), encoding="utf-8") as f:
        document = json.load(f)
    os.remove(os.path.join(folder, "fit.json"))
    return document, out


def test_trial_outside_the_domain(folder):
    # y = ln(a) x with a = e^2: from a = 1000 the first Gauss-Newton step
    # lands at a < 0, where ln faults; the fit must go on from it.
    xs = [1, 2, 3, 4, 5, 6]
    noise = [0.01, -0.02, 0.015, -0.01, 0.02, -0.005]
    write(folder, "dom.dat", "".join("%d %.6f\n" % (x, 2 * x + e) for x, e in zip(xs, noise)))
    write(folder, "dom.cst", "1000\n1e-12\n1000\n")
    document, out = fit_json(folder, ["curvefit", "dom", "--model", "log(a)*x", "--summary"])
    if document:
        expect("domain: converged", document["at_minimum"], document["stopped_on"])
        a = document["estimates"][0]
        expect("domain: estimate", abs(a - 7.39) < 0.05, repr(a))
    # The same formula's fault at the start itself ends the run with its code.
    write(folder, "neg.cst", "1000\n1e-12\n-1\n")
    write(folder, "neg.dat", "1 2\n2 4\n3 6\n")
    status, out = run(folder, ["curvefit", "neg", "--model", "log(a)*x"])
    expect("fault at the start: status", status == 207, str(status))
    expect("fault at the start: line", out.endswith(
        "abnormal exit from simplex procedure, error 207\r\n"), repr(out[-120:]))


def test_not_converged(folder):
    write(folder, "lim.dat", puromycin_treated())
    write(folder, "lim.cst", "1\n1e-12\n200\n0.5\n")
    document, out = fit_json(folder, ["curvefit", "lim", "--model", "michaelis-menten",
                                      "--summary"])
    if document:
        expect("limit: stopped_on", document["stopped_on"] == "iteration-limit",
               document["stopped_on"])
        codes = [d["code"] for d in document["diagnostics"]]
        expect("limit: diagnostic", "iteration-limit" in codes, str(codes))
        expect("limit: summary line", " search stopped on the iteration limit" in out, out[-400:])
    status, out = run(folder, ["bootfit", "lim", "20", "--model", "michaelis-menten",
                               "--seed", "3", "--quiet"])
    expect("limit: bootfit status", status == 0, str(status))
    expect("limit: no replicate fits", "fraction fitting: 0.000 %" in out, out[-300:])


def test_plateau_by_either_minimiser(folder):
    for name in ("puromycin.dat", "puromycin.cst"):
        with open(os.path.join(SOURCE, "examples", name), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    simplex, _ = fit_json(folder, ["curvefit", "puromycin"])
    lm, _ = fit_json(folder, ["curvefit", "puromycin", "--method", "lm"])
    plain, _ = fit_json(folder, ["curvefit", "puromycin", "--model", "plateau",
                                 "--method", "simplex"])
    if simplex and lm and plain:
        expect("plateau: --model plateau --method simplex is the default", simplex == plain)
        expect("plateau: parameters stay a count", simplex["parameters"] == 2 and "model" not in simplex)
        for k in range(2):
            a, b = simplex["estimates"][k], lm["estimates"][k]
            expect("plateau: lm against simplex p%d" % (k + 1), abs(a - b) <= 1e-6 * abs(a),
                   "%r %r" % (a, b))
        expect("plateau: lm's objective no higher", lm["objective"] <= simplex["objective"] * (1 + 1e-12))
        expect("plateau: lm's stop", lm["stopped_on"] in ("gradient", "sum-of-squares",
                                                          "relative-step"), lm["stopped_on"])
    # --param overrides STEM.cst's guess by name.
    status, out = run(folder, ["curvefit", "puromycin", "--param", "p2=-1.5"])
    expect("plateau --param", status == 0 and "   2 -1.500E+0000" in out, out[:900])
    status, out = run(folder, ["curvefit", "puromycin", "--param", "p3=1"])
    expect("plateau --param p3", status == 1 and out.endswith(
        "--param: 'p3' is not a parameter of the model (p1 to p2)\r\n"), out[-200:])


def test_bootstrap(folder):
    write(folder, "boot.dat", puromycin_treated())
    write(folder, "boot.cst", "1000\n1e-12\n")
    outputs = []
    for threads in ("1", "4"):
        status, out = run(folder, ["bootfit", "boot", "60", "--model", "michaelis-menten",
                                   "--seed", "11", "--summary", "--json", "boot.json"],
                          {"BOOTFIT_THREADS": threads})
        expect("bootstrap status", status == 0, out[-300:])
        with open(os.path.join(folder, "boot.res"), "rb") as f:
            res = f.read()
        with open(os.path.join(folder, "boot.json"), encoding="utf-8") as f:
            document = json.load(f)
        outputs.append((out, res))
    expect("bootstrap: the same bytes on 1 and 4 threads", outputs[0] == outputs[1])
    out, res = outputs[0]
    expect("bootstrap: every replicate fitted", "fraction fitting: 100.000 %" in out, out[-500:])
    expect("bootstrap: 60 lines in boot.res", res.count(b"\r\n") == 60, str(res.count(b"\r\n")))
    expect("bootstrap: names", document["parameters"] == ["Vm", "K"], str(document["parameters"]))
    expect("bootstrap: method", document["method"] == "lm", document["method"])
    vm = document["bootstrap"][0]
    expect("bootstrap: Vm's percentile interval holds the fit",
           vm["percentile"][0] < 212.68 < vm["percentile"][1], str(vm["percentile"]))


def test_pictures_name_the_parameters(folder):
    import re
    write(folder, "pic.dat", puromycin_treated())
    write(folder, "pic.cst", "1000\n1e-12\n")
    for words in (["curvefit", "pic"], ["bootfit", "pic", "30", "--seed", "2"]):
        status, out = run(folder, words + ["--model", "michaelis-menten", "--plot", "p.svg"])
        expect("%s --plot: status" % words[0], status == 0, out[-300:])
        with open(os.path.join(folder, "p.svg"), encoding="utf-8") as f:
            texts = re.findall(r"<text[^>]*>([^<]*)</text>", f.read())
        for name in ("Vm", "K"):
            expect("%s --plot: legend of %s" % (words[0], name),
                   any(t.startswith(name + " = ") for t in texts), str(texts))
        expect("%s --plot: no p1" % words[0], not any(t.startswith("p1") for t in texts),
               str(texts))


def test_curvecalc(folder):
    write(folder, "xs.dat", "0.02 0.5\n1.1\n")
    status, out = run(folder, ["curvecalc", "xs", "--model", "michaelis-menten",
                               "--param", "Vm=200", "--param", "K=0.5"])
    expect("curvecalc: status", status == 0, out)
    lines = out.split("\r\n")[:-1]
    expect("curvecalc: one line per x", len(lines) == 3, out)
    values = [float(line.split()[1].replace("E+", "e+").replace("E-", "e-")) for line in lines]
    for x, v in zip([0.02, 0.5, 1.1], values):
        expect("curvecalc: value at %g" % x, abs(v - 200 * x / (0.5 + x)) <= 1e-12 * v, repr(v))
    status, out = run(folder, ["curvecalc", "xs", "--model", "a*x+b", "--param", "a=1"])
    expect("curvecalc: missing value", status == 1 and out.endswith(
        "no value for b: give it as --param b=VALUE\r\n"), out)


# A polynomial of degree P - 1 in x = k/4 with small integer coefficients:
# its values are exact in binary, so a fit of the data reproduces them.
def polynomial(count):
    coefficients = [(3 * j + 1) % 7 - 3 or 1 for j in range(count)]
    names = ["b%d" % (j + 1) for j in range(count)]
    formula = " + ".join(["b1"] + ["b%d*x^%d" % (j + 1, j) for j in range(1, count)])
    formula = formula.replace("*x^1 ", "*x ")
    return coefficients, names, formula


def polynomial_data(coefficients, points):
    from fractions import Fraction
    rows = []
    for k in range(-(points // 2), points - points // 2):
        x = Fraction(k, 4)
        y = sum(c * x ** j for j, c in enumerate(coefficients))
        rows.append("%r %r\n" % (float(x), float(y)))
    return "".join(rows)


def test_many_parameters(folder):
    for count in (10, 16):
        coefficients, names, formula = polynomial(count)
        write(folder, "poly.dat", polynomial_data(coefficients, count + 7))
        write(folder, "poly.cst", "1000\n1e-12\n" + "1\n" * count)
        document, out = fit_json(folder, ["curvefit", "poly", "--model", formula, "--summary",
                                          "--level", "0.95"])
        if not document:
            continue
        label = "%d parameters" % count
        expect(label + ": names", document["parameters"] == names, str(document["parameters"]))
        expect(label + ": at a minimum", document["at_minimum"], document["stopped_on"])
        for name, want, got in zip(names, coefficients, document["estimates"]):
            expect("%s: %s" % (label, name), abs(got - want) <= 1e-9, "%r %r" % (got, want))
        # The rows of the inference's lines carry the names, aligned.
        expect(label + ": labelled rows", "\r\n%-9s Wald  " % names[-1] in out, out[-600:])
        expect(label + ": the report keeps its rows",
               "\r\npar%3d " % (count + 1) in out and "\r\nb1 " in out, out[-600:])
    # The bootstrap of a ten-parameter formula: eleven values per line.
    coefficients, names, formula = polynomial(10)
    write(folder, "poly.dat", polynomial_data(coefficients, 17))
    write(folder, "poly.cst", "1000\n1e-12\n" + "1\n" * 10)
    status, out = run(folder, ["bootfit", "poly", "12", "--model", formula, "--seed", "5",
                               "--summary"])
    expect("bootfit 10 parameters: status", status == 0, out[-300:])
    with open(os.path.join(folder, "boot.res"), "rb") as f:
        lines = f.read().split(b"\r\n")[:-1]
    expect("bootfit 10 parameters: replicates", len(lines) == 12, str(len(lines)))
    expect("bootfit 10 parameters: slots", all(len(line.split()) == 11 for line in lines),
           repr(lines[:2]))
    expect("bootfit 10 parameters: statistics rows", "\r\nb10 " in out and
           "\r\nobjective " in out and "\r\npar 11 " in out, out[-900:])
    # STEM.cst takes one guess beyond the formula's parameters (refused with
    # its line); a guess beyond that is 201 where the plateau's tenth is.
    write(folder, "poly.cst", "1000\n1e-12\n" + "1\n" * 11)
    status, out = run(folder, ["curvefit", "poly", "--model", formula])
    expect("11 guesses for 10: refused", status == 1 and out.endswith(
        "11 starting guesses for a model of 10 parameters (%s)\r\n" % ", ".join(names)),
        out[-200:])
    write(folder, "poly.cst", "1000\n1e-12\n" + "1\n" * 12)
    status, out = run(folder, ["curvefit", "poly", "--model", formula])
    expect("12 guesses for 10: 201", status == 201 and out.endswith(
        "Runtime error 201 at 000A:0018.\r\n"), out[-200:])
    for model in ([], ["--model", "a*x+b"]):
        write(folder, "ten.cst", "1000\n1e-12\n" + "1\n" * 10)
        write(folder, "ten.dat", "1 2\n2 3\n")
        status, out = run(folder, ["curvefit", "ten"] + model)
        expect("%s ten guesses: 201" % model, status == 201 and out.endswith(
            "Runtime error 201 at 000A:0018.\r\n"), out[-200:])
    # curvecalc tabulates it from its --param values.
    write(folder, "xs.dat", "0.5\n-1.25\n")
    status, out = run(folder, ["curvecalc", "xs", "--model", formula] +
                      sum((["--param", "%s=%d" % (n, c)] for n, c in zip(names, coefficients)), []))
    values = [float(line.split()[1].replace("E", "e")) for line in out.split("\r\n")[:-1]]
    for x, v in zip([0.5, -1.25], values):
        want = sum(c * x ** j for j, c in enumerate(coefficients))
        expect("curvecalc 10 parameters at %g" % x, abs(v - want) <= 1e-9 * max(1, abs(want)),
               "%r %r" % (v, want))


def main():
    for test in (test_refusals, test_trial_outside_the_domain, test_not_converged,
                 test_plateau_by_either_minimiser, test_bootstrap,
                 test_pictures_name_the_parameters, test_curvecalc, test_many_parameters):
        with tempfile.TemporaryDirectory() as folder:
            test(folder)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
