"""The README's Python examples, run as they stand, so that they stay
true."""

import doctest
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_the_readmes_python_examples():
    text = README.read_text()
    section = text[text.index("## zephryn_net: the library for Python"):]
    blocks = [b.split("```", 1)[0] for b in section.split("```python\n")[1:2]]
    assert blocks, "the README has no Python example"
    test = doctest.DocTestParser().get_doctest(blocks[0], {}, "README", str(README), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
