// The page's one script: the shell's page client, then the front end. The
// modules import one way only (the state at the bottom, then the search and
// the views, the render entry, the code that changes the state, the event
// handlers on top); this file connects them.
import "./style.css";
import { registerHandlers } from "./actions";
import { startApp } from "./lifecycle";
import { renderApp } from "./render";
import { installShellPage } from "./shell";
import { connectRender } from "./state";

installShellPage();
connectRender(renderApp);
registerHandlers();
void startApp();
