# Front door: `make demo` runs the tool on the simulator, `make test` runs
# every test. Both configure and build as needed.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST_ARGS ?=

# Debian packages beyond a fresh machine (installed when run as root with apt).
DEB_PACKAGES       = junit5 libpicocli-java nlohmann-json3-dev libgoogle-gson-java chromium libturbojpeg0-dev
DEB_BENCH_PACKAGES = libopencv-dev libyuv-dev

MAKEFLAGS += --no-print-directory

.PHONY: all build asan deps test demo bench docs fuzz soak install package clean

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	    echo "installing:$$missing"; \
	    (apt-get install -y -q $$missing >/dev/null 2>&1 || \
	     (apt-get update -q >/dev/null && apt-get install -y -q $$missing >/dev/null)) || exit 1; \
	  else echo "missing Debian packages:$$missing (install them, or run as root)"; exit 1; fi; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKU_SANITIZE=ON $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build asan
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure $(CTEST_ARGS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure $(CTEST_ARGS)

# The main job on the simulator: list, some attributes and a change, one
# frame per pixel format with a contact sheet under out/, a few seconds of
# streaming, and link events of a scenario that unplugs a camera and plugs
# it in again. Builds only the tool.
demo: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target ku >/dev/null
	@mkdir -p out && touch out/.demo-start
	@echo '$$ ku list' && $(BUILD)/bin/ku list && echo
	@echo '$$ ku attrs --category /ImageFormat' && $(BUILD)/bin/ku attrs --category /ImageFormat && echo
	@echo '$$ ku set Gain 6.5' && $(BUILD)/bin/ku set Gain 6.5 && echo
	@echo '$$ ku snap --all-formats --out out' && $(BUILD)/bin/ku snap --all-formats --out out && echo
	@echo '$$ ku stream --seconds 3' && $(BUILD)/bin/ku stream --seconds 3 && echo
	@echo '$$ ku --scenario simulator/scenarios/unplug-while-streaming.json watch --seconds 4' && \
	  $(BUILD)/bin/ku --scenario simulator/scenarios/unplug-while-streaming.json watch --seconds 4 && echo
	@echo 'files written:' && find out -name '*.png' -newer out/.demo-start | sort | sed 's/^/  /'
	@echo && echo 'to watch a camera live in the browser (prints the address to open; Ctrl-C stops it):'
	@echo '  $(BUILD)/bin/ku view'

# The tool, the bridge and the camera library under PREFIX (bin/, lib/,
# share/java/, share/bash-completion/).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files under /usr, in $(BUILD)/package/.
package: build
	cmake --build $(BUILD) --target package

bench: build
	@for p in $(DEB_BENCH_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || \
	  { [ "$$(id -u)" = 0 ] && apt-get install -y -q $$p >/dev/null 2>&1; } || true; done
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

# Javadoc of the public Java API (quillaxon, quillaxon.camera, quillaxon.sim) into
# $(BUILD)/docs; every doclint check is on and any warning fails.
docs:
	@rm -rf $(BUILD)/docs
	javadoc -quiet -Xdoclint:all -Werror -d $(BUILD)/docs -sourcepath java/src quillaxon quillaxon.camera quillaxon.sim
	@echo "docs: $(BUILD)/docs/index.html"

# Longer fuzzing of the conversion core (clang's libFuzzer and ASan):
# FUZZ_TIME seconds, new inputs kept in $(FUZZ_BUILD)/corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 120
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKU_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_conversion
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/bin/fuzz_conversion -max_total_time=$(FUZZ_TIME) -max_len=4096 \
	  $(FUZZ_BUILD)/corpus tests/imaging/corpus

# The load test for SOAK_SECONDS instead of a few seconds, on the JUnit
# console like CTest runs it (classes on the VM's own class path,
# -Xcheck:jni); any JNI warning in its output fails it.
SOAK_SECONDS ?= 180
JNI_WARNINGS  = WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs
soak: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target ku_java_tests >/dev/null
	@cache=$(BUILD)/CMakeCache.txt; \
	console=$$(sed -n 's/^KU_JUNIT_CONSOLE:FILEPATH=//p' $$cache); \
	picocli=$$(sed -n 's/^KU_PICOCLI_JAR:FILEPATH=//p' $$cache); \
	log=$(BUILD)/soak.log; \
	echo "soak: StressTest for $(SOAK_SECONDS) s (output in $$log)"; \
	java -Xcheck:jni -XX:-UsePerfData -Djava.awt.headless=true -Dku.stress.seconds=$(SOAK_SECONDS) \
	  -Djava.library.path=$(CURDIR)/$(BUILD)/lib \
	  -cp "$$console:$(BUILD)/lib/ku.jar:$$picocli:$(BUILD)/tests/java/ku_java_tests.jar" \
	  org.junit.platform.console.ConsoleLauncher --disable-banner --fail-if-no-tests --details=summary \
	  --select-class quillaxon.StressTest >$$log 2>&1; rc=$$?; \
	grep -E '^stress:|tests (successful|failed)' $$log; \
	if grep -qE '$(JNI_WARNINGS)' $$log; then echo 'soak: JNI warning in the output'; grep -E '$(JNI_WARNINGS)' $$log | head; exit 1; fi; \
	if [ $$rc -ne 0 ]; then echo "soak: failed (see $$log)"; fi; exit $$rc

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) out
