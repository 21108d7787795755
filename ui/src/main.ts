// The page's one script: the shell's page client, then the front end.
import "./style.css";
import { startApp } from "./lifecycle";
import { installShellPage } from "./shell";

installShellPage();
void startApp();
