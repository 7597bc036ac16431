#!/usr/bin/env bash
# Planted faults: every .ci/planted/*.patch applied in turn to a scratch copy
# of the tree, built as far as its check needs, and checked to be caught by
# the stage or tests it names (scripts/plant-fault.sh says how). A patch
# that no longer applies, plants a build break instead of its fault, or is
# not caught as its header says, fails the stage; so does a check that
# fails without any fault.
# The scratch trees go to build/, where .ci/run's compiler cache lets their
# builds reuse the objects of the earlier stages' builds of the same files.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build
PLANT_DIR=$PWD/build scripts/plant-fault.sh
