"""Every program that the tests and the build run is installed by a step of
scripts/install-deps.sh, or comes with any Debian machine: a fresh machine
has nothing else. Usage: test_programs.py SOURCE (the folder of the Makefile).

It reads the commands of the shell scripts (the first word of each command,
heredocs and quoted text left out), the COMMAND and find_program of the CMake
files, the Makefile's recipes, and every literal /usr/bin path. A word counts
as a program when the table below names it or this machine has it on PATH;
a program of this machine's that neither the table nor the base system
accounts for fails the check, so a test that starts to use a new program
fails here first, and not on a user's new machine."""
import glob
import os
import re
import shutil
import subprocess
import sys

# program: the package that installs it (named in some step of install-deps.sh)
TABLE = {
    "cmake": "cmake", "ctest": "cmake", "cpack": "cmake", "ninja": "ninja-build", "pkg-config": "pkgconf",
    "gcc": "g++-multilib", "g++": "g++-multilib", "readelf": "g++-multilib",
    "clang": "clang-14", "clang-14": "clang-14",
    "i686-w64-mingw32-objdump": "binutils-mingw-w64-i686",
    "wine": "wine", "wineboot": "wine", "wineserver": "wine",
    "python3": "python3-can", "tshark": "tshark", "log2long": "can-utils", "log2asc": "can-utils", "tmux": "tmux",
    "man": "man-db", "lexgrog": "man-db", "groff": "groff-base", "clang-format-14": "clang-format-14",
    "lintian": "lintian", "dpkg-shlibdeps": "dpkg-dev",
}
# What the README's commands need before any step runs (the fresh machine's
# git and make); everything else of the base is Debian's required priority.
BEFORE_ANY_STEP = {"make", "git"}

SEPARATORS = re.compile(r"\|\||&&|\$\(|[|;(){}`!\n]")
PREFIXES = {"then", "do", "else", "elif", "if", "while", "until", "exec", "time", "command", "sudo", "xargs", "env",
            "nohup", "!"}
PROGRAM = re.compile(r"[A-Za-z][\w.+-]*|/(usr/)?s?bin/[\w.+-]+")


def without_heredocs(text):
    lines, end = [], None
    for line in text.splitlines():
        if end:
            end = None if line.strip() == end else end
            continue
        lines.append(line)
        start = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        end = start.group(1) if start else None
    return "\n".join(lines)


def without_quotes_and_comments(text):
    """Quoted text becomes one word Q (a quoted plain word stays itself), comments go."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            out.append(text[i:i + 2])
            i += 2
        elif c == "#" and (i == 0 or text[i - 1] in " \t\n;"):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif c in "'\"":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if c == '"' and text[j] == "\\" else 1
            quoted = text[i + 1:j]
            out.append(quoted if re.fullmatch(r"[\w./+-]+", quoted) else "Q")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def shell_programs(text):
    functions = set(re.findall(r"^\s*([A-Za-z_][\w-]*)\s*\(\)", text, re.M))
    text = without_quotes_and_comments(without_heredocs(text)).replace("\\\n", " ")
    found = set()
    for command in SEPARATORS.split(text):
        words = command.split()
        while words and (words[0] in PREFIXES or re.match(r"\w+=", words[0])):
            words.pop(0)
        if words[:1] == ["timeout"]:
            words = words[2:]
        if words and PROGRAM.fullmatch(words[0]) and words[0] not in functions:
            found.add(os.path.basename(words[0]))
    return found


def cmake_programs(text):
    found = set(re.findall(r"\bCOMMAND\s+([A-Za-z][\w.+-]*)", text))
    for names in re.findall(r"find_program\(\s*\w+\s+(?:NAMES\s+)?([^)]*)\)", text):
        found.update(n for n in names.split() if re.fullmatch(r"[a-z][\w.+-]*", n))
    return found


def makefile_programs(text):
    recipes = "\n".join(line[1:] for line in text.splitlines() if line.startswith("\t"))
    return shell_programs(recipes.replace("$$", "$").replace("@", ""))


def sources(root):
    kinds = [("tests/**/*.sh", shell_programs), ("fuzz/*.sh", shell_programs), ("scripts/test_summary.sh", shell_programs),
             (".ci/run", shell_programs), ("Makefile", makefile_programs), ("CMakeLists.txt", cmake_programs),
             ("tests/**/CMakeLists.txt", cmake_programs), ("tests/**/*.cmake", cmake_programs),
             ("cmake/*.cmake", cmake_programs), ("fuzz/CMakeLists.txt", cmake_programs), ("fuzz/*.cmake", cmake_programs),
             ("tests/**/*.py", lambda text: set())]
    for pattern, read in kinds:
        for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            paths = set(re.findall(r"/usr/s?bin/([\w.+-]+)", text))
            yield os.path.relpath(path, root), read(text) | paths


def shell_knows(word):
    kind = subprocess.run(["bash", "-c", 'type -t -- "$1"', "-", word], capture_output=True, text=True).stdout
    return kind.strip() in ("builtin", "keyword")


def base_package(program):
    """The Debian package of a program on PATH, when the package is of the required priority."""
    # dpkg knows a file by the path its package gave, /bin or /usr/bin.
    path = os.path.realpath(shutil.which(program))
    candidates = {path, shutil.which(program), re.sub(r"^/usr/", "/", path)}
    owner = subprocess.run(["dpkg", "-S", *sorted(candidates)], capture_output=True, text=True)
    package = owner.stdout.split(":")[0].strip()
    if not package:
        return None
    priority = subprocess.run(["dpkg-query", "-W", "-f=${Priority}", package], capture_output=True, text=True).stdout
    return package if priority.strip() == "required" else None


def main(root):
    steps = subprocess.run(["bash", "-c", 'for s in linux tests dist windows fuzz tsan; do "$1" --list $s; done', "-",
                            os.path.join(root, "scripts/install-deps.sh")], capture_output=True, text=True, check=True)
    installed = {line.split(":")[0] for line in steps.stdout.split()}
    problems = [f"the table names {p} from {pkg}, which no step of scripts/install-deps.sh installs"
                for p, pkg in sorted(TABLE.items()) if pkg not in installed]
    users = {}
    for path, programs in sources(root):
        for program in programs:
            users.setdefault(program, []).append(path)
    for program, paths in sorted(users.items()):
        if program in TABLE or program in BEFORE_ANY_STEP or shell_knows(program) or not shutil.which(program):
            continue
        if base_package(program) is None:
            problems.append(f"{', '.join(paths)} runs {program}, which is neither in the table of {sys.argv[0]} "
                            "nor on every Debian machine: add its package to a step of scripts/install-deps.sh and "
                            "to the table")
    for problem in problems:
        print(problem)
    print(f"{len(users)} commands read, {len(problems)} not installed by any step")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
