import pytest

from kavohost import KavoHost


@pytest.fixture
def host_factory(tmp_path):
    hosts = []

    def make(**kwargs):
        h = KavoHost(tmp_path / ("h%d" % len(hosts)), **kwargs)
        hosts.append(h)
        return h

    yield make
    for h in hosts:
        h.stop()
