"""pytest under the checks' conventions, loaded with -p kavtest.pytest_plugin.

A run whose cases passed but for some that were skipped is a check that
cannot run here: it says why in a line "skipped: REASON" and exits with
KAV_SKIPPED (kavtest.checks.skip), which ctest reports as skipped and ./test
fails. A run that collected no case at all fails: it would otherwise end with
pytest's own status 5, which says nothing of a file whose cases went missing.
"""

import pytest

from kavtest.checks import skip


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("\nFAIL no case collected: nothing was checked", flush=True)
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
        return
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    skipped = reporter.stats.get("skipped", []) if reporter else []
    if exitstatus == pytest.ExitCode.OK and skipped:
        # A skip's report is (file, line, "Skipped: REASON").
        reasons = sorted({report.longrepr[2].removeprefix("Skipped: ") for report in skipped})
        print(flush=True)
        session.exitstatus = skip("; ".join(reasons))
