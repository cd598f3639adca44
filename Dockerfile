# The program as a pipeline step's image. Build stage: the Debian package from
# a program-only build on Debian bookworm. Runtime: bookworm-slim with that
# package (which brings libssh and the C++ runtime; tar and gzip are part of
# every Debian) and pigz, which the program hands to tar as its gzip.
# scripts/image.sh builds it with buildah and runs a deploy with it.
FROM debian:bookworm AS build
WORKDIR /src
COPY . .
RUN apt-get update && cp "$(scripts/package.sh)" /quarn-scp.deb

FROM debian:bookworm-slim
COPY --from=build /quarn-scp.deb /tmp/quarn-scp.deb
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/quarn-scp.deb pigz \
 && rm -rf /var/lib/apt/lists/* /tmp/quarn-scp.deb
# Runners set the working directory to the checkout themselves (GitHub:
# /github/workspace, Woodpecker and Drone: their clone path); this one serves
# a plain `docker run -v "$PWD:/workspace"`.
WORKDIR /workspace
ENTRYPOINT ["/usr/bin/quarn-scp"]
