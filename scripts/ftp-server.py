#!/usr/bin/python3
# A small real FTP server (Debian's python3-pyftpdlib) for Korvadesk's tests and demo: the
# accounts of a file, every account seeing one folder, read only. Prints "ready ADDR:PORT"
# once it listens; logs logins and transfers (never a password) to --log.
#
#   ftp-server.py --root DIR --accounts FILE [--address 127.0.0.1] [--port 21]
#                 [--log FILE] [--login-delay SECONDS] [--size-replies FILE]
# FILE: one account a line, "USER<TAB>PASSWORD"; it is read once at start.
# --size-replies: one file a line, "NAME<TAB>REPLY": SIZE of /NAME is answered with REPLY as
# it stands ("213 -5"), as a faulty server would.
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description="FTP server for Korvadesk's tests and demo")
    parser.add_argument("--root", required=True)
    parser.add_argument("--accounts", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=21)
    parser.add_argument("--log")
    # How long a refused login waits before its answer (pyftpdlib's default is 3 s).
    parser.add_argument("--login-delay", type=float, default=0.2)
    parser.add_argument("--size-replies")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    with open(args.accounts, encoding="utf-8") as accounts:
        for line in accounts:
            line = line.rstrip("\r\n")
            if not line:
                continue
            user, _, password = line.partition("\t")
            authorizer.add_user(user, password, args.root, perm="elr")

    logger = logging.getLogger("pyftpdlib")
    logger.setLevel(logging.INFO)
    handler_out = logging.FileHandler(args.log) if args.log else logging.StreamHandler(sys.stderr)
    handler_out.setFormatter(logging.Formatter("%(asctime)s %(message)s"))
    logger.addHandler(handler_out)

    size_replies = {}
    if args.size_replies:
        with open(args.size_replies, encoding="utf-8") as replies:
            for line in replies:
                name, _, reply = line.rstrip("\r\n").partition("\t")
                if name:
                    size_replies["/" + name.lstrip("/")] = reply

    class Handler(FTPHandler):
        def ftp_SIZE(self, path):
            reply = size_replies.get(self.fs.fs2ftp(path))
            if reply is None:
                return FTPHandler.ftp_SIZE(self, path)
            self.respond(reply)
            return None

    handler = Handler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = args.login_delay
    handler.banner = "Korvadesk test FTP server ready."
    server = FTPServer((args.address, args.port), handler)
    server.max_cons = 1024
    server.max_cons_per_ip = 0
    print("ready %s:%d" % server.address[:2], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
