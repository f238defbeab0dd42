// The demo portal's few behaviours: a session cookie for the signed-in name, the login and server
// views of the entry page, the game page's parameters, and the demo's self-driving mode.
"use strict";

const Portal = {
    cookieName: "yalmo_session",

    // The signed-in name, or "" when there is no session.
    user() {
        for (const part of document.cookie.split(";")) {
            const [key, value] = part.trim().split("=");
            if (key === this.cookieName && value) return decodeURIComponent(value.split("|")[0]);
        }
        return "";
    },

    signIn(name) {
        const token = Math.random().toString(36).slice(2, 12);
        document.cookie = this.cookieName + "=" + encodeURIComponent(name) + "|" + token + "; path=/; SameSite=Lax";
    },

    signOut() {
        document.cookie = this.cookieName + "=; path=/; max-age=0";
    },

    // The self-driving mode of the headless demo: "?autoplay=1" on the entry page, or the cookie
    // "yalmo_autoplay=1" that the demo's web server sets when it runs without a display.
    autoplay() {
        if (new URLSearchParams(location.search).get("autoplay") === "1") sessionStorage.setItem("yalmo-autoplay", "1");
        if (sessionStorage.getItem("yalmo-autoplay") === "1") return true;
        return document.cookie.split(";").some((part) => part.trim() === "yalmo_autoplay=1");
    },

    // True inside the launcher, whose pages see window.external.ismc.
    inLauncher() {
        try {
            return !!(window.external && window.external.ismc);
        } catch (e) {
            return false;
        }
    },

    // Fills the elements marked data-user with the signed-in name.
    showUser() {
        for (const el of document.querySelectorAll("[data-user]")) el.textContent = this.user() || "游客";
    },
};

// Entry page: the login form without a session, the server list with one.
function setupEntryPage() {
    const login = document.getElementById("login");
    const servers = document.getElementById("servers");
    const auto = Portal.autoplay();
    Portal.showUser();
    if (!Portal.user()) {
        login.hidden = false;
        const form = login.querySelector("form");
        form.addEventListener("submit", (event) => {
            event.preventDefault();
            const name = form.account.value.trim();
            if (!name) {
                form.account.focus();
                return;
            }
            Portal.signIn(name);
            location.replace("index.html");
        });
        if (auto) {
            form.account.value = "demo";
            form.password.value = "demo";
            setTimeout(() => (form.requestSubmit ? form.requestSubmit() : form.dispatchEvent(new Event("submit", { cancelable: true }))), 2500);
        }
        return;
    }
    servers.hidden = false;
    if (auto) {
        const first = servers.querySelector("a.server.recommended");
        setTimeout(() => (location.href = first.href), 2500);
    }
}

// Game page: the launcher reads the loader's address, digest text, required space and the game's
// parameters from the page's param elements, which are added once the published loader
// description has arrived.
async function setupGamePage() {
    Portal.showUser();
    const query = new URLSearchParams(location.search);
    const sid = (query.get("sid") || "1").replace(/[^0-9]/g, "") || "1";
    const status = document.getElementById("status");
    document.getElementById("server").textContent = sid;
    // The names the portal's server list and its server information give the servers.
    const names = { 1: "青龙殿", 2: "白虎堂", 3: "朱雀阁" };
    document.getElementById("server-name").textContent = names[sid] || "";
    if (names[sid]) document.title = names[sid] + " · " + document.title;
    if (!Portal.user()) {
        status.textContent = "请先登录。";
        setTimeout(() => location.replace("../index.html"), 1500);
        return;
    }
    let loader, base;
    try {
        const answer = await fetch("../download/loader.json", { cache: "no-store" });
        if (!answer.ok) throw new Error("HTTP " + answer.status);
        loader = await answer.json();
        base = answer.url;
    } catch (e) {
        status.textContent = "游戏组件尚未发布（" + e.message + "）。";
        return;
    }
    const holder = document.getElementById("game");
    const pairs = [
        ["liburl", new URL(loader.url, base).href],
        ["libmd5", loader.md5],
        ["size", String(loader.size)],
        ["param1", "server=" + sid],
        ["param2", "player=" + Portal.user().replace(/[^A-Za-z0-9_.-]/g, "_")],
        ["param3", "portal=" + location.origin],
    ];
    for (const [name, value] of pairs) {
        const param = document.createElement("param");
        param.setAttribute("name", name);
        param.setAttribute("value", value);
        holder.appendChild(param);
    }
    status.textContent = Portal.inLauncher() ? "正在启动游戏…" : "请在雅墨世界微端中打开本页以开始游戏。";
}

// Download-code page: shows the code the launcher passed.
function setupDownloadPage() {
    const code = new URLSearchParams(location.search).get("code") || "";
    document.getElementById("code").textContent = code || "（无）";
}
