# Front door: `make demo` runs the tool on the simulator, `make test` runs
# every test. Both configure and build as needed.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST_ARGS ?=

# Debian packages beyond a fresh machine (installed when run as root with apt).
# dpkg-dev, help2man and lintian: the Debian packages, their man page and their
# check; maven and its plugins: the consumer project of `make maven`'s repository;
# libopencv-java: ku-opencv.jar and its test; libpng-dev: image-folder cameras;
# libturbojpeg0-dev: the viewer's JPEG compression; time: the peak memory of
# processes in the tests of the readers' bounds; libaravis-dev and
# libusb-1.0-0-dev (which pkg-config's aravis-0.8 needs too): the camera
# library for GigE Vision cameras, built when they are installed; nftables:
# its packet-loss test.
DEB_PACKAGES       = junit5 libpicocli-java nlohmann-json3-dev libgoogle-gson-java chromium \
                     dpkg-dev help2man lintian time \
                     maven libmaven-resources-plugin-java libmaven-compiler-plugin-java \
                     libsurefire-java libmaven-jar-plugin-java libexec-maven-plugin-java \
                     libopencv-java libpng-dev libturbojpeg0-dev libaravis-dev libusb-1.0-0-dev \
                     nftables
DEB_BENCH_PACKAGES = libopencv-dev libyuv-dev
# The natives for 64-bit ARM (cmake/linux-aarch64.cmake), built beside this
# machine's: the cross compiler, the arm64 libraries by multiarch (the arm64
# JDK for the JNI headers and the emulated VM, libturbojpeg for the viewer's
# JPEG library), and the emulator for the tests.
DEB_ARM64_PACKAGES = g++-aarch64-linux-gnu qemu-user-static libstdc++6:arm64 libpng-dev:arm64 \
                     libgtest-dev:arm64 openjdk-17-jdk-headless:arm64 libturbojpeg0-dev:arm64
# Installs take this lock, so that builds that run at once wait for each other.
APT_LOCK = /tmp/apt.lock

MAKEFLAGS += --no-print-directory

.PHONY: all build asan deps deps-arm64 arm64 test demo bench docs fuzz soak install package maven clean

all: build

# (A package installed for two architectures, such as libpng-dev beside its
# arm64 twin, is asked for by this machine's architecture.)
deps:
	@arch=$$(dpkg --print-architecture 2>/dev/null); missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || dpkg -s $$p:$$arch >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	    echo "installing:$$missing"; \
	    (apt-get install -y -q $$missing >/dev/null 2>&1 || \
	     (apt-get update -q >/dev/null && apt-get install -y -q $$missing >/dev/null)) || exit 1; \
	  else echo "missing Debian packages:$$missing (install them, or run as root)"; exit 1; fi; \
	fi

# The arm64 tools are optional: without them (not root, no apt, an install
# that fails) the build makes this machine's natives only and says so. Only
# an amd64 machine cross-builds; elsewhere the build is for the machine itself.
deps-arm64:
	@command -v dpkg >/dev/null && [ "$$(dpkg --print-architecture)" = amd64 ] || exit 0; \
	missing=""; for p in $(DEB_ARM64_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null && command -v flock >/dev/null; then \
	    echo "installing for linux-aarch64:$$missing"; \
	    ( dpkg --print-foreign-architectures | grep -qx arm64 || \
	      { flock $(APT_LOCK) dpkg --add-architecture arm64 && flock $(APT_LOCK) apt-get update -q >/dev/null; } ) && \
	    ( flock $(APT_LOCK) apt-get install -y -q $$missing >/dev/null 2>&1 || \
	      { flock $(APT_LOCK) apt-get update -q >/dev/null && flock $(APT_LOCK) apt-get install -y -q $$missing >/dev/null; } ) || \
	    echo "linux-aarch64: could not install$$missing; building for this machine only"; \
	  else echo "linux-aarch64: missing Debian packages$$missing (run as root to install them); building for this machine only"; fi; \
	fi

$(BUILD)/CMakeCache.txt: | deps deps-arm64
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKU_SANITIZE=ON $(CMAKE_ARGS)

build: deps deps-arm64 $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The natives and the no-JVM tests for linux-aarch64 alone, in $(ARM64_BUILD)
# (the main build makes the same in $(BUILD)/linux-aarch64 for its jars).
ARM64_BUILD ?= build-arm64
arm64: deps deps-arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	@echo "linux-aarch64 natives: $(ARM64_BUILD)/java/natives (tests: ctest --test-dir $(ARM64_BUILD))"

asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build asan
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure $(CTEST_ARGS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure $(CTEST_ARGS)

# The main job on the simulator: list, some attributes and a change, one
# frame per pixel format with a contact sheet under out/, a few seconds of
# streaming, a short recording replayed as a camera on a poor link, and link
# events of a scenario that unplugs a camera and plugs it in again. Builds
# only the tool.
demo: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target ku >/dev/null
	@mkdir -p out && touch out/.demo-start
	@echo '$$ ku list' && $(BUILD)/bin/ku list && echo
	@echo '$$ ku attrs --category /ImageFormat' && $(BUILD)/bin/ku attrs --category /ImageFormat && echo
	@echo '$$ ku set Gain 6.5' && $(BUILD)/bin/ku set Gain 6.5 && echo
	@echo '$$ ku snap --all-formats --out out' && $(BUILD)/bin/ku snap --all-formats --out out && echo
	@echo '$$ ku stream --seconds 3' && $(BUILD)/bin/ku stream --seconds 3 && echo
	@echo '$$ ku record KU1240C-0101 --seconds 2 --out out/clip --overwrite' && \
	  $(BUILD)/bin/ku record KU1240C-0101 --seconds 2 --out out/clip --overwrite && echo
	@echo '$$ ku --scenario simulator/scenarios/replay-flaky-link.json stream --seconds 2' && \
	  $(BUILD)/bin/ku --scenario simulator/scenarios/replay-flaky-link.json stream --seconds 2 && echo
	@echo '$$ ku --scenario simulator/scenarios/unplug-while-streaming.json watch --seconds 4' && \
	  $(BUILD)/bin/ku --scenario simulator/scenarios/unplug-while-streaming.json watch --seconds 4 && echo
	@echo 'files written:' && find out -name '*.png' -newer out/.demo-start | sort | sed 's/^/  /'
	@echo && echo 'to watch a camera live in the browser (prints the address to open; Ctrl-C stops it):'
	@echo '  $(BUILD)/bin/ku view'

# The tool, the bridge and the simulator under PREFIX (bin/, lib/ku/,
# share/java/, share/man/, share/bash-completion/).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages of the same files under /usr, in $(BUILD)/package/: ku
# and ku-simulator, for amd64 and, where the cross build was made, arm64.
package: build
	cmake --build $(BUILD) --target package
	@if [ -f $(BUILD)/linux-aarch64/CPackConfig.cmake ]; then \
	  cd $(BUILD)/linux-aarch64 && cpack -B $(CURDIR)/$(BUILD)/package; \
	else echo "no arm64 packages: the linux-aarch64 cross build was not made (see make arm64)"; fi

# A local Maven repository in $(BUILD)/maven-repo/: quillaxon:ku (jar with the
# bridge, POM, sources and Javadoc jars) and quillaxon:ku-simulator.
maven: build
	cmake --build $(BUILD) --target maven
	@echo "maven repository: $(BUILD)/maven-repo"

bench: build
	@for p in $(DEB_BENCH_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || \
	  { [ "$$(id -u)" = 0 ] && apt-get install -y -q $$p >/dev/null 2>&1; } || true; done
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@# bench_aravis_plain is a part of bench_aravis, which runs it with its arguments.
	@for b in $(BUILD)/bin/bench_*; do case $$b in *_plain) continue ;; esac; [ -x "$$b" ] && "$$b"; done
	@count=$(BUILD)/linux-aarch64/bin/bench_conversion_count; \
	if [ -x "$$count" ] && command -v qemu-aarch64-static >/dev/null; then \
	  sh bench/bench_emulated_instructions.sh "$$(command -v qemu-aarch64-static)" "$$count"; \
	else echo "(no linux-aarch64 cross build or no qemu-aarch64-static: no NEON instruction counts)"; fi

# Javadoc of the public Java API (quillaxon, quillaxon.camera, quillaxon.sim,
# and quillaxon.opencv where OpenCV's Java binding is) into $(BUILD)/docs;
# every doclint check is on and any warning fails. The classes that are
# public only for the project's own packages (DOC_INTERNAL) are left out.
OPENCV_JAR = $(firstword $(wildcard /usr/share/java/opencv4/opencv-*.jar))
DOC_INTERNAL = java/src/quillaxon/NativeLibraries.java java/src/quillaxon/camera/WholeFiles.java
DOC_SOURCES = $(filter-out $(DOC_INTERNAL),$(wildcard java/src/quillaxon/*.java java/src/quillaxon/camera/*.java \
                java/src/quillaxon/camera/recording/*.java java/src/quillaxon/sim/*.java)) \
              $(if $(OPENCV_JAR),$(wildcard java/opencv/src/quillaxon/opencv/*.java))
docs:
	@rm -rf $(BUILD)/docs
	javadoc -quiet -Xdoclint:all -Werror -d $(BUILD)/docs -sourcepath java/src$(if $(OPENCV_JAR),:java/opencv/src) \
	  -classpath /usr/share/java/gson.jar$(if $(OPENCV_JAR),:$(OPENCV_JAR)) $(DOC_SOURCES)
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
# -Xcheck:jni, in a sanitizer build with its runtime loaded first, as
# CTest does: make soak SOAK_BUILD=build-asan); any JNI warning in its
# output fails it.
SOAK_SECONDS ?= 180
SOAK_BUILD   ?= $(BUILD)
JNI_WARNINGS  = WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs
soak: deps $(SOAK_BUILD)/CMakeCache.txt
	@cmake --build $(SOAK_BUILD) -j $(JOBS) --target ku_java_tests >/dev/null
	@cache=$(SOAK_BUILD)/CMakeCache.txt; \
	console=$$(sed -n 's/^KU_JUNIT_CONSOLE:FILEPATH=//p' $$cache); \
	picocli=$$(sed -n 's/^KU_PICOCLI_JAR:FILEPATH=//p' $$cache); \
	log=$(SOAK_BUILD)/soak.log; \
	sanitizer=""; if grep -q '^KU_SANITIZE:BOOL=ON' $$cache; then \
	  cxx=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $$cache); \
	  sanitizer="LD_PRELOAD=$$($$cxx -print-file-name=libasan.so):$$($$cxx -print-file-name=libstdc++.so)"; \
	  sanitizer="$$sanitizer ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1"; \
	  sanitizer="$$sanitizer UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"; fi; \
	echo "soak: StressTest for $(SOAK_SECONDS) s (output in $$log)"; \
	env $$sanitizer java -Xcheck:jni -XX:-UsePerfData -Djava.awt.headless=true -Dku.stress.seconds=$(SOAK_SECONDS) \
	  -Djava.library.path=$(CURDIR)/$(SOAK_BUILD)/lib \
	  -cp "$$console:$(SOAK_BUILD)/lib/ku.jar:$$picocli:$(SOAK_BUILD)/tests/java/ku_java_tests.jar" \
	  org.junit.platform.console.ConsoleLauncher --disable-banner --fail-if-no-tests --details=summary \
	  --select-class quillaxon.StressTest >$$log 2>&1; rc=$$?; \
	grep -E '^stress:|^stop loop:|tests (successful|failed)' $$log; \
	if grep -qE '$(JNI_WARNINGS)' $$log; then echo 'soak: JNI warning in the output'; grep -E '$(JNI_WARNINGS)' $$log | head; exit 1; fi; \
	if [ $$rc -ne 0 ]; then echo "soak: failed (see $$log)"; fi; exit $$rc

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) out
