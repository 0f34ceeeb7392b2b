import "./styles/index.css";
import { followHostTasks, startUi } from "./app";
import { installEventHandlers } from "./interaction";
import { startSync } from "./sync";

// Sync starts once the planner shows, and only when an account is set up.
void startUi(installEventHandlers).then(() => startSync(followHostTasks));
