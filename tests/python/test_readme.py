"""The README's Python examples, run as they stand, so that they stay
true."""

import doctest
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_the_readmes_python_examples():
    text = README.read_text()
    section = text[text.index("## zephryn_net: the library for Python"):text.index("## Releases")]
    blocks = [b.split("```", 1)[0] for b in section.split("```python\n")[1:]]
    # The examples of a session (>>>); the others name files of the reader's.
    sessions = [b for b in blocks if b.startswith(">>>")]
    assert len(sessions) >= 2, "the README has no Python example"
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for i, block in enumerate(sessions):
        test = doctest.DocTestParser().get_doctest(block, {}, f"README {i}", str(README), 0)
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
