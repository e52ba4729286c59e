# The package's own fixtures (sim_bus, sim_port), also when it is not installed
# and its pytest plugin entry point is therefore not registered.
from zetmotion.pytest_plugin import pytest_configure, sim_bus, sim_port  # noqa: F401
